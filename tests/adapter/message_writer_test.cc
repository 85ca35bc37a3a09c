// The message file gets CR LF line ends whatever the mail server hands over.
#include "adapter/message_writer.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorlix::adapter
