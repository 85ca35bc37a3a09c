// The message file gets CR LF line ends whatever the mail server hands over.
#include "adapter/message_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "harness/harness.h"

namespace vorlix::adapter {
namespace {

TEST(MessageWriter, LoneLineFeedsBecomeCrLfAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string want;
    } cases[] = {
        {"LF lines", {"a\nb\n"}, "a\r\nb\r\n"},
        {"CR LF stays", {"a\r\nb\r\n"}, "a\r\nb\r\n"},
        {"CR LF split between chunks", {"a\r", "\nb"}, "a\r\nb"},
        {"lone CR stays", {"a\rb"}, "a\rb"},
        {"empty lines", {"\n\n"}, "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        bool after_cr = false;
        std::string got;
        for (const std::string& chunk : c.chunks) got += crlf_lines(chunk, after_cr);
        EXPECT_EQ(vorlix::testing::shown(got), vorlix::testing::shown(c.want)) << c.name;
    }
}

// Gathered bytes reach the file whole and in order, past the gathering
// limit too; a write that fails is reported by flush().
TEST(MessageWriter, EveryByteReachesTheFileAndAFailureIsReported) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    MessageWriter writer(::fileno(file));
    std::string want;
    for (int i = 0; i < 3000; ++i) {
        std::string line = "Line " + std::to_string(i) + " of the message body\n";
        writer.write(line);
        want += line.substr(0, line.size() - 1) + "\r\n";
    }
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(writer.bytes_written(), want.size());
    std::string got(want.size() + 1, '\0');
    EXPECT_EQ(::pread(::fileno(file), got.data(), got.size(), 0),
              static_cast<ssize_t>(want.size()));
    got.resize(want.size());
    EXPECT_TRUE(got == want);
    std::fclose(file);

    MessageWriter broken(-1);
    broken.write("Subject: x\n");
    EXPECT_FALSE(broken.flush());
    EXPECT_TRUE(broken.failed());
    EXPECT_EQ(broken.error(), EBADF);
}

}  // namespace
}  // namespace vorlix::adapter
