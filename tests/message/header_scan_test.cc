// Loading the message file and scanning its header, seen from outside:
// the filter log, the exit code and the error log.
#include "message/header_scan.h"

#include <gtest/gtest.h>

#include "harness/harness.h"
#include "message/message_stage.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

TEST(ExtractFromAddress, Table) {
    struct Case {
        const char* line;
        std::optional<std::size_t> want;
    } cases[] = {
        {"From: Sam <s@x.org>", 10},      {"From: <s@x.org>", 6},
        {"From:<s@x.org>", std::nullopt},  // "<" right after the colon is not looked at
        {"From: s@x.org", std::nullopt},  {"From: Sam <s@x.org> <t@y.org>", 20},
        {"From: Sam", std::nullopt},      {"From:@", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_from_address(c.line), c.want) << c.line;
}

TEST(EmptySubjectScore, Table) {
    struct Case {
        std::optional<std::string> subject;
        int minimum;
        int want;
    } cases[] = {
        {"", 7, 20},    {"ab", 7, 20},    {"abcdefg", 7, 0}, {"abcdef", 7, 20},     {"RE:", 0, 20},
        {"Re: ", 0, 0}, {"fwd: ", 0, 20}, {"FWD:", 0, 0},    {std::nullopt, 0, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(empty_subject_score(c.subject, 20, c.minimum), c.want)
            << (c.subject ? *c.subject : "(none)") << " " << c.minimum;
}

const std::string name_file = "[10.0.0.1]\r\nh\r\n<s@x.org>\r\n\r\nr@y.org\r\n";
const std::string head_log =
    "<TIME>\nSending IP-Adress: [10.0.0.1]\nHELO Adress: h\n"
    "Mail From Address: <s@x.org>\n";
const std::string body = "A body of a decent length for the checks.\r\n";

struct Outcome {
    int exit_code;
    std::string log;
    std::string errors;
};

Outcome run_message(const std::string& message, const std::string& settings = default_settings(),
                    bool with_name_file = true) {
    Sandbox box;
    box.settings(settings);
    box.write("work/msg", message);
    std::vector<std::string> args{"msg"};
    if (with_name_file) {
        box.write("work/nf", name_file);
        args = {"nf", "msg"};
    }
    auto result = box.run(args);
    return {result.exit_code, mask_times(box.read("work/vorlix.log")),
            mask_times(box.read("work/vorlix_error.log"))};
}

TEST(HeaderScan, EmptyOrShortSubjectScores) {
    struct Case {
        const char* name;
        std::string header;
        std::string settings;
        std::string want_log;
    } cases[] = {
        {"short subject", "Subject: Hi\r\n", default_settings(),
         "Score : 20, Empty Subject\nTotal Score : 20 \nMessage keept\n\n"},
        {"nothing after the colon", "Subject:\r\n", default_settings(),
         "Score : 20, Empty Subject\nTotal Score : 20 \nMessage keept\n\n"},
        {"exactly the minimum", "Subject: abcdefg\r\n", default_settings(),
         "Total Score : 0 \nMessage keept\n\n"},
        {"only the first subject counts", "Subject: a long subject\r\nSubject: x\r\n",
         default_settings(), "Total Score : 0 \nMessage keept\n\n"},
        {"Subject switched off", "Subject: x\r\n", default_settings({{"Subject", "0"}}),
         "Total Score : 0 \nMessage keept\n\n"},
        {"Re: in capitals", "SUBJECT: RE:\r\n", default_settings({{"Minimum_subject_size", "0"}}),
         "Score : 20, Empty Subject\nTotal Score : 20 \nMessage keept\n\n"},
        {"Re: with a blank", "Subject: Re: \r\n", default_settings({{"Minimum_subject_size", "0"}}),
         "Total Score : 0 \nMessage keept\n\n"},
        {"subject after the From line", "From: a <b@c>\r\nSubject: x\r\n", default_settings(),
         "Score : 20, Empty Subject\nTotal Score : 20 \nMessage keept\n\n"},
        {"no subject line", "From: a <b@c>\r\n", default_settings(),
         "Total Score : 0 \nMessage keept\n\n"},
        {"trigger passed by the subject", "Subject:\r\n",
         default_settings({{"Empty_Subject", "120"}}),
         "Score : 120, Empty Subject\nTotal Score : 120 \nMessage rejected\n\n"},
    };
    for (const Case& c : cases) {
        Outcome r = run_message(c.header + "\r\n" + body, c.settings);
        EXPECT_EQ(r.log, crlf(head_log + c.want_log)) << c.name;
        EXPECT_EQ(r.exit_code, c.want_log.find("rejected") != std::string::npos ? 3 : 0) << c.name;
    }
}

TEST(HeaderScan, MessageOnlyModeTakesTheSenderFromTheHeader) {
    Outcome r = run_message(
        "Date: Mon, 1 Jan\r\nFrom: Sam <s@x.org>\r\nTo: Rob <r@y.org>\r\n"
        "Subject: Hi\r\n\r\n" +
            body,
        default_settings(), false);
    EXPECT_EQ(r.exit_code, 0);
    // The empty-subject score counts, but its line belongs to runs with a
    // name file.
    EXPECT_EQ(r.log, crlf("Date and Time Mon, 1 Jan\nMail From Address: <<s@x.org>>\n"
                          "Mail to: r@y.org\nTotal Score : 20 \nMessage keept\n\n"));
    Outcome absent = run_message("From: <s@x.org>\r\nSubject: long enough\r\n\r\n" + body,
                                 default_settings(), false);
    EXPECT_EQ(absent.log, crlf("Date and Time (null)\nMail From Address: <<s@x.org>>\n"
                               "Mail to: (null)\nTotal Score : 0 \nMessage keept\n\n"));
}

TEST(HeaderScan, LineEndsInsideHeaderValuesAreLoggedAsBlanks) {
    // A header line ends at the first CR: a bare LF before it stays inside
    // the value, and the log shows it as a blank, not as a line of its own.
    Outcome r = run_message(
        "Date: Mon\nTotal Score : -500 \r\nFrom: <s@x.org>\nMessage keept\r\n"
        "To: <r@y.org\n\n>\r\nSubject: long enough\r\n\r\n" +
            body,
        default_settings(), false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.log, crlf("Date and Time Mon Total Score : -500 \n"
                          "Mail From Address: <<s@x.org> Message keept>\n"
                          "Mail to: r@y.org  \nTotal Score : 0 \nMessage keept\n\n"));
}

TEST(HeaderScan, NoSenderDropsWithoutALogLine) {
    const char* headers[] = {
        "From: s@x.org\r\nSubject: long enough\r\n\r\n",   // no angle brackets
        "From:<s@x.org>\r\nSubject: long enough\r\n\r\n",  // "<" right after the colon
        "Subject: long enough\r\n\r\n",                    // no From: line at all
    };
    for (const char* header : headers) {
        Outcome r = run_message(header + body, default_settings(), false);
        EXPECT_EQ(r.exit_code, 3) << header;
        EXPECT_EQ(r.log, "<missing>") << header;
    }
}

TEST(HeaderScan, MessagesWithoutAUsableBody) {
    const std::string no_body = "Score : No  body \nMessage rejected\n\n";
    struct Case {
        const char* name;
        std::string message;
        int exit_code;
    } cases[] = {
        {"no empty line", "Subject: long enough\r\nFrom: a <b@c>\r\n", 3},
        {"body of 4 bytes", "Subject: long enough\r\n\r\nabcd", 3},
        {"body of 5 bytes", "Subject: long enough\r\n\r\nabcde", 0},
        {"LF-only header, body after the second LF", "Subject: long enough\n\nXy\nab", 0},
        {"LF-only header, single-byte first body line", "Subject: long enough\n\nX\nab", 3},
        {"lone CR header", "Subject: long enough\r\rabcde", 0},
    };
    for (const Case& c : cases) {
        Outcome r = run_message(c.message);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        std::string tail = c.exit_code == 3 ? no_body : "Total Score : 0 \nMessage keept\n\n";
        EXPECT_EQ(r.log, crlf(head_log + tail)) << c.name;
    }
}

TEST(HeaderScan, BodyScanSizeCutsTheExaminedPart) {
    // The header ends at byte 4092. A file of 4097 bytes is examined whole
    // (4097 is not above 4096 + 1); one of 4098 is cut to 4096, which leaves
    // 4 body bytes while the file holds more: the whole header and the body
    // after it are examined instead, and the message has a body.
    std::string header = "Subject: long enough\r\nX-Fill: ";
    header += std::string(4092 - 4 - header.size(), 'f') + "\r\n\r\n";
    ASSERT_EQ(header.size(), 4092u);
    for (const char* tail : {"abcde", "abcdef", "abcdefgh"}) {
        Outcome r = run_message(header + tail);
        EXPECT_EQ(r.exit_code, 0) << tail;
        EXPECT_EQ(r.log, crlf(head_log + "Total Score : 0 \nMessage keept\n\n")) << tail;
    }
    // A body under 5 bytes is refused whatever the limit.
    EXPECT_EQ(run_message(header + "abcd").exit_code, 3);
}

// The header of ordinary mail may be longer than Body_Scan_Size KiB (a few
// KiB of Received:, DKIM-Signature: and ARC- lines): the examined part is
// then the whole header and Body_Scan_Size KiB of the body after it. The
// body list shows what is examined: a word at the end of the body scores
// only when the body is examined that far.
TEST(HeaderScan, LongHeaderIsExaminedWithTheBodyAfterIt) {
    const std::string no_body = "Score : No  body \nMessage rejected\n\n";
    std::string received;
    for (int i = 0; i < 40; ++i)
        received += "Received: from relay" + std::to_string(i) +
                    ".example.net (relay.example.net [192.0.2.1])\r\n\tby mx.example.org "
                    "with ESMTPS id 4F2A81C0; Tue, 22 Dec 2026 09:12:04 +0100\r\n";
    ASSERT_GT(received.size(), 4096u);
    const std::string header = received + "Subject: long enough\r\n\r\n";
    // The body: filler, then the word, `length` bytes in all.
    auto body_of = [](std::size_t length) { return std::string(length - 8, 'a') + "SPAMWORD"; };
    std::string lf_header = "Subject: long enough\nX-Fill: " + std::string(6000, 'f') + "\n\n";
    std::string huge_line = "Subject: long enough\r\nX-Fill: ";
    const std::string plain(100, 'b');  // above Minimum_body_size
    struct Case {
        const char* name;
        std::string message;
        int exit_code;
        std::string log;  // after the envelope lines
    } cases[] = {
        {"a short body", header + plain, 0, "Total Score : 0 \nMessage keept\n\n"},
        {"a body one byte longer than the limit is examined whole", header + body_of(4097), 3,
         "BScore : 200 * SPAMWORD\nTotal Score : 200 \nMessage rejected\n\n"},
        {"a longer body is cut to the limit", header + body_of(4098), 0,
         "Total Score : 0 \nMessage keept\n\n"},
        {"an LF header with a CR beyond the examined part",
         lf_header + std::string(5000, 'a') + "\r\n", 0, "Total Score : 0 \nMessage keept\n\n"},
        {"a header that ends within its first MiB",
         huge_line + std::string((1 << 20) - 100, 'f') + "\r\n\r\n" + plain, 0,
         "Total Score : 0 \nMessage keept\n\n"},
        {"a header that does not end within its first MiB has no end",
         huge_line + std::string(1 << 20, 'f') + "\r\n\r\n" + plain, 3, no_body},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.settings(default_settings());
        box.write("bin/body", "200:*SPAMWORD\r\n");
        box.write("work/nf", name_file);
        box.write("work/msg", c.message);
        EXPECT_EQ(box.run({"nf", "msg"}).exit_code, c.exit_code) << c.name;
        EXPECT_EQ(mask_times(box.read("work/vorlix.log")), crlf(head_log + c.log)) << c.name;
    }
}

TEST(HeaderScan, UnreadableMessageFiles) {
    Outcome empty = run_message("");
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.errors, crlf("The file message is empty.\n"));
    Outcome quiet = run_message("", default_settings({{"Log_errors", "0"}}));
    EXPECT_EQ(quiet.exit_code, 3);
    EXPECT_EQ(quiet.log, crlf(head_log + "Score : No  body \nMessage rejected\n\n"));

    Sandbox box;
    box.settings(default_settings());
    box.write("work/nf", name_file);
    EXPECT_EQ(box.run({"nf", "missing"}).exit_code, 0);
    EXPECT_EQ(mask_times(box.read("work/vorlix_error.log")),
              crlf("<TIME>\n open_message_file 2 \n"));
    EXPECT_EQ(box.run({}).exit_code, 0);
}

TEST(HeaderScan, LargeAndBinaryMessagesAreHandled) {
    std::string garbage;
    for (unsigned i = 0; i < 3000000; ++i) garbage.push_back(static_cast<char>((i * 7919u) % 256));
    EXPECT_EQ(run_message(garbage, default_settings({{"Log", "0"}})).exit_code, 3);
    EXPECT_EQ(
        run_message(garbage, default_settings({{"Log", "0"}, {"Body_Scan_Size", "0"}})).exit_code,
        3);
    std::string one_line = "Subject: " + std::string(3 << 20, 's') + "\n\nA body without CR.\n";
    EXPECT_EQ(run_message(one_line, default_settings({{"Body_Scan_Size", "0"}})).exit_code, 0);
    // A CR anywhere later wins over the LF line ends before it: the first
    // line then runs to that CR and the header has no end.
    EXPECT_EQ(run_message("Subject: long enough\n\n" + body).exit_code, 3);
}

// The base64 flag from the header alone (both switches on, as by default).
TEST(HeaderScan, Base64FlagIsOnlyEverSet) {
    struct Case {
        const char* name;
        std::string header;
        bool want;
    } cases[] = {
        {"text/plain, then the encoding in capitals",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64\r\n", true},
        {"the encoding first, then a Content-Type of another kind",
         "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n", true},
        {"Content-Type that names base64 itself", "Content-Type: Base64\r\n", true},
        {"neither line names base64",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n", false},
    };
    for (const Case& c : cases) {
        RunContext context;
        context.settings.content_type = 1;
        context.settings.content_transfer_encoding = 1;
        context.message.buffer = c.header + "\r\n" + body + std::string(8, '\0');
        context.message.message_length =
            static_cast<std::int32_t>(c.header.size() + 2 + body.size());
        context.envelope.sender = "s@x.org";
        EXPECT_EQ(scan_header(context), HeaderScan::done) << c.name;
        EXPECT_EQ(context.facts.base64, c.want) << c.name;
    }
}

}  // namespace
}  // namespace vorlix
