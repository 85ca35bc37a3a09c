// The name file that the milter and the pipe adapter write for the filter,
// from hostile envelope values.
#include "adapter/name_file_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/harness.h"

namespace vorlix::adapter {
namespace {

using vorlix::testing::shown;

// One row of the table below. The envelope's values stand in the order client address, client
// name, HELO, sender, recipients, and `want` is the whole file text, compared byte for byte.
struct WriterCase {
    const char* name;
    SmtpEnvelope envelope;
    std::string want;
};

// The head is three lines: the bracketed address with the client name, the HELO, the sender in
// angle brackets. An empty line ends it and the recipients follow without brackets, one to a line.
// Readers find a field by its line, so a break left inside a value would shift all that comes
// after it.
TEST(NameFileWriter, WritesTheLayoutAndRemovesLineBreaksAndNuls) {
    // Built by count, because the literal "\0" alone would convert to an empty string.
    const std::string nul(1, '\0');
    const WriterCase cases[] = {
        {"plain IPv4",
         {"192.0.2.10",
          "mx.example.org",
          "helo.example.org",
          "<a@example.org>",
          {"<b@example.test>", "<c@example.test>"}},
         "[192.0.2.10] mx.example.org\r\nhelo.example.org\r\n<a@example.org>\r\n\r\n"
         "b@example.test\r\nc@example.test\r\n"},
        {"IPv6 client, loopback",
         {"::1", "localhost", "h", "a@x.org", {"b@x.org"}},
         "[IPv6:::1] localhost\r\nh\r\n<a@x.org>\r\n\r\nb@x.org\r\n"},
        {"IPv6 given with its tag and brackets",
         {"[IPv6:2001:db8::7]", "", "h", "a@x.org", {"b@x.org"}},
         "[IPv6:2001:db8::7]\r\nh\r\n<a@x.org>\r\n\r\nb@x.org\r\n"},
        {"no reverse name",
         {"198.51.100.1", "unknown", "h", "a@x.org", {"b@x.org"}},
         "[198.51.100.1]\r\nh\r\n<a@x.org>\r\n\r\nb@x.org\r\n"},
        {"null sender",
         {"192.0.2.1", "n", "h", "<>", {"b@x.org"}},
         "[192.0.2.1] n\r\nh\r\n<>\r\n\r\nb@x.org\r\n"},
        {"CR, LF and NUL in every value",
         {"192.0.2.1\r\n",
          "n\r\nfake",
          "he\rlo\n\r\n",
          "<a@x.org>\r\n<evil@x.org",
          {"b@x.org\r\n\r\nc@x.org", "d" + nul + "@x.org"}},
         "[192.0.2.1] nfake\r\nhelo\r\n<<a@x.org><evil@x.org>\r\n\r\nb@x.orgc@x.org\r\n"
         "d@x.org\r\n"},
        {"a HELO that tries to end the envelope head",
         {"192.0.2.1", "n", "\r\n\r\n<x@y.z>\r\n", "a@x.org", {"b@x.org"}},
         "[192.0.2.1] n\r\n<x@y.z>\r\n<a@x.org>\r\n\r\nb@x.org\r\n"},
    };
    for (const WriterCase& c : cases)
        EXPECT_EQ(shown(name_file_text(c.envelope)), shown(c.want)) << c.name;
}

// Round trip: the real filter parses the written file, and its log must show the cleaned values,
// such as "host\r\n.example" as host.example.
TEST(NameFileWriter, TheFilterReadsWhatItWrites) {
    vorlix::testing::Sandbox box;
    box.settings(vorlix::testing::default_settings({{"Log", "1"}, {"log_all_recipients", "1"}}));
    SmtpEnvelope envelope{"2001:db8::1",
                          "host\r\n.example",
                          "he\0lo",
                          "<s@example.org>",
                          {"<r@example.test>", "<t@example.test>"}};
    // The literal in the initialiser ends at its NUL and gives just "he". The explicit length 5
    // puts the NUL inside the value, so "helo" in the log proves that the writer dropped it.
    envelope.helo = std::string("he\0lo", 5);
    box.write("work/names", name_file_text(envelope));
    box.write("work/message", "Subject: a long enough subject\r\n\r\nbody text here\r\n");
    box.run({"names", "message"});
    std::string log = vorlix::testing::mask_times(box.read("work/vorlix.log"));
    EXPECT_NE(log.find("Sending IP-Adress: [IPv6:2001:db8::1] host.example\r\n"
                       "HELO Adress: helo\r\nMail From Address: <s@example.org>\r\n"
                       "Mail to: r@example.test\r\nMail to: t@example.test\r\n"),
              std::string::npos)
        << shown(log);
}

TEST(NameFileWriter, KeepsTheOriginalRecipientsThatTheRewrittenFileLists) {
    std::vector<std::string> original = {"<a@x.org>", "<b@x.org>", "<c\r@x.org>", "<d@x.org>"};
    std::string rewritten = "[192.0.2.1] n\r\nh\r\n<s@x.org>\r\n\r\nc@x.org\r\na@x.org\r\n";
    EXPECT_EQ(kept_recipients(original, rewritten),
              (std::vector<std::string>{"<a@x.org>", "<c\r@x.org>"}));
    // An empty recipient part keeps nobody. It does not mean that the list is unchanged.
    EXPECT_TRUE(kept_recipients(original, "[1.2.3.4]\r\nh\r\n<s@x.org>\r\n\r\n").empty());
    // Without the empty line there is no recipient part, and no line of the head is taken for a
    // recipient.
    EXPECT_TRUE(listed_recipients("[1.2.3.4]\r\nh\r\n").empty());
}

}  // namespace
}  // namespace vorlix::adapter
