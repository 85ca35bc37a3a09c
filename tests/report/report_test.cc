// vorlix-report against filter logs: logs written by real runs of the
// filter (with a block cut short and a rotated, compressed copy), the
// blocks of every kind of outcome, the period, and the HTML page.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "report/log_parser.h"
#include "report/render.h"
#include "report/report_command.h"
#include "report/scan.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::file_bytes;
using testing::Sandbox;

// The log with the time line of each block replaced, in turn, by `times`.
std::string with_times(const std::string& log, const std::vector<std::string>& times) {
    // The entries of `times` are used up strictly in log order, one for each line that
    // run_time_key recognises. A block without a time line therefore takes no entry, and the next
    // entry goes to the next block that has one.
    std::string out;
    std::size_t next = 0;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find("\r\n", at);
        // A tail without CR LF is copied unchanged and ends the loop, so a log that stops inside a
        // line still stops there after the times are replaced.
        if (end == std::string::npos) return out + log.substr(at);
        std::string line = log.substr(at, end - at);
        // A nonzero key marks a time line. Once `times` is used up, later time lines keep the time
        // they already had.
        if (report::run_time_key(line) != 0 && next < times.size()) line = times[next++];
        out += line + "\r\n";
        at = end + 2;
    }
    return out;
}

// The ASSERT macros need a function returning void and leave only this helper, so a failure here
// is recorded but the calling test goes on to its next statement.
void write_gzip(const std::string& path, const std::string& bytes) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // For a nonempty string gzwrite gives the number of uncompressed bytes it took, so the result
    // is compared with the size of the input, not with the size of the file.
    ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
    gzclose(file);
}

struct Report {
    int status;
    std::string out;
    std::string err;
};

// Runs the report command inside the test process with string streams in place of the standard
// ones. The tests below expect status 0 for a report or the help, 1 for a log that cannot be read
// and 2 for bad arguments.
Report report_of(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = report::run_report(args, out, err);
    return {status, out.str(), err.str()};
}

// The filter's own log of the bundled examples and of a message without a
// body, then a block cut short and a last line without its end; the first
// two blocks rotated into a compressed copy.
TEST(Report, LogsOfRealRuns) {
    Sandbox box;
    const fs::path examples = fs::path(VORLIX_SOURCE_DIR) / "examples";
    for (const char* name : {"vorlix.ini", "adress", "body", "subject", "from_name"})
        box.write("bin/" + std::string(name), file_bytes((examples / name).string()));
    for (const char* name : {"spam.names", "spam.eml", "ham.names", "ham.eml"})
        box.write("work/" + std::string(name), file_bytes((examples / name).string()));
    // Run with spam.names, this message gives the refusal under "no body" in the expected text.
    // Its sender and client come out the same as for spam.eml, which is why both refused tables
    // show 3.
    box.write("work/short.eml", "From: <x@example.com>\r\nSubject: a long subject\r\n\r\nhi\r\n");
    ASSERT_EQ(box.run({"spam.names", "spam.eml"}).exit_code, 3);
    ASSERT_EQ(box.run({"ham.names", "ham.eml"}).exit_code, 0);
    // Taken after exactly two runs: its size is later the offset at which the blocks of the
    // following three runs begin, which relies on the filter only appending to its log.
    std::string first = box.read("work/vorlix.log");
    // Run without a name file. This block has no time line of its own, so it uses none of the
    // replacement times further down and is dated by the block before it.
    ASSERT_EQ(box.run({"ham.eml"}).exit_code, 0);
    ASSERT_EQ(box.run({"spam.names", "short.eml"}).exit_code, 3);
    ASSERT_EQ(box.run({"spam.names", "spam.eml"}).exit_code, 3);
    std::string all = box.read("work/vorlix.log");
    // Holds three blocks in this order: ham.eml alone, short.eml, spam.eml.
    std::string later = all.substr(first.size());
    // The last spam block, cut after its subject lines, as a crash leaves it.
    std::string spam = later.substr(later.rfind("\r\n\r\n", later.size() - 5) + 4);
    // Keeps the block's time, address and subject lines but no body line and no verdict. That is
    // why the body entry is expected twice while the address and subject entries of the spam
    // message are expected three times.
    std::string cut = spam.substr(0, spam.find("BScore"));
    // Order of the new log: ham.eml alone, short.eml, the cut block, the whole spam block, then an
    // unfinished line. With the two rotated blocks this makes 6 messages, and "Total Sc" must not
    // add a seventh.
    std::string log = later.substr(0, later.size() - spam.size()) + cut + spam + "Total Sc";
    write_gzip(box.work() + "/vorlix.log.1.gz",
               with_times(first, {"Wed Dec 30 23:10:00 2026", "Wed Dec 30 23:20:00 2026"}));
    // Three times serve four blocks because the first has no time line: 09:05 goes to short.eml,
    // 09:30 to the cut block and 10:00 to the whole spam block.
    box.write("work/vorlix.log",
              with_times(log, {"Thu Dec 31 09:05:00 2026", "Thu Dec 31 09:30:00 2026",
                               "Thu Dec 31 10:00:00 2026"}));
    // Given the directory, the command has to find both the plain log and the compressed copy,
    // hence "Files: 2". The copy must be read first, as the untimed block at the start of the
    // plain log takes 23:20 from it.
    Report report = report_of({box.work()});
    EXPECT_EQ(report.status, 0) << report.err;
    const std::string expected_head =
        "vorlix log report, 2026-12-30 23:10:00 to 2026-12-31 10:00:00\n"
        "Files: 2\n"
        "\n"
        "Messages                   6\n"
        "  delivered                2   33.3%\n"
        "  rewritten                0    0.0%\n"
        "  refused                  3   50.0%\n"
        "  without verdict          1   16.7%\n"
        "\n"
        "Refusals by stage\n"
        "  body list                    2   66.7%\n"
        "  no body                      1   33.3%\n"
        "\n"
        "List lines that scored most often\n"
        "         3  adress    30, deals@cheap-meds.example\n"
        "         3  from_name 20 * pharmacy\n"
        "         3  subject   10 w pills\n"
        "         3  subject   15 * cheap\n"
        "         2  body      25 * guaranteed\n"
        "         1  adress    -50, alice@example.org\n"
        "\n"
        "Senders refused most often\n"
        "         3  deals@cheap-meds.example\n"
        "\n"
        "Clients refused most often\n"
        "         3  198.51.100.23\n"
        "\n"
        "Refusals per hour (summed over 2 days)\n";
    // Only the head is compared here and the hour rows separately below, so that a failure shows
    // which half differs.
    EXPECT_EQ(report.out.substr(0, expected_head.size()), expected_head);
    // The refusals at 09:05 (no body), 10:00 and 23:10.
    std::string hours;
    for (int hour = 0; hour < 24; ++hour) {
        // Each of the three refusals falls in an hour of its own, so every nonempty hour equals
        // the maximum and gets the full bar of 50 signs. Empty hours keep the blank after their 0.
        bool one = hour == 9 || hour == 10 || hour == 23;
        char row[16];
        std::snprintf(row, sizeof row, "  %02d        %d ", hour, one ? 1 : 0);
        hours += row + std::string(one ? 50 : 0, '#') + "\n";
    }
    // substr throws when its start lies beyond the end of the string. The min turns an output that
    // is too short into an empty string and so into an ordinary failed comparison.
    EXPECT_EQ(report.out.substr(std::min(report.out.size(), expected_head.size())), hours);

    // The period: the first day alone (with the run of the message alone,
    // put at the time of the block before it), then from 09:30 on.
    EXPECT_NE(
        report_of({"--until", "2026-12-30", box.work()}).out.find("Messages                   3\n"),
        std::string::npos);
    // The start is inclusive: the cut block at 09:30 and the spam block at 10:00 count, short.eml
    // at 09:05 does not. Naming the file instead of the directory leaves the compressed copy out.
    EXPECT_NE(report_of({"--since", "2026-12-31 09:30", box.work() + "/vorlix.log"})
                  .out.find("Messages                   2\n"),
              std::string::npos);
}

// One block to parse and what it must be counted as. `log` holds only the lines after the common
// head; `stage` is compared for refused outcomes only, so the other cases carry Stage::count as a
// filler.
struct BlockCase {
    const char* name;
    const char* log;  // LF line ends, stored as CR LF
    report::Outcome outcome;
    report::Stage stage;  // of a refusal
};

// Maps an outcome to its counter in the tally. Without a default label, compilers that check enum
// switches can warn when an outcome is added and not handled here.
std::uint64_t of(const report::Tally& tally, report::Outcome outcome) {
    switch (outcome) {
        case report::Outcome::none:
            return tally.without_verdict;
        case report::Outcome::delivered:
            return tally.delivered;
        case report::Outcome::rewritten:
            return tally.rewritten;
        case report::Outcome::refused:
            return tally.refused;
    }
    return 0;
}

// Each block as a run writes it, read alone and then after and before
// other blocks, so that its end is found either way.
TEST(Report, EveryKindOfBlock) {
    using report::Outcome;
    using report::Stage;
    // The sender and client address in these lines are the ones that each refused case must later
    // show in the refused tables.
    const char* head =
        "Thu Dec 31 09:05:00 2026\nSending IP-Adress: [192.0.2.7] mx\n"
        "HELO Adress: mx\nMail From Address: <a@b.example>\n";
    // Where several lines score, the order decides the stage. With "Empty body 50" and then 60 the
    // total is 110, and the body list is named. With "150 Empty Body" the total line already
    // stands at 150, so the later body line of 5 must not take over the refusal.
    const std::vector<BlockCase> cases = {
        {"kept", "Total Score : 0 \nMessage keept\n\n", Outcome::delivered, Stage::count},
        {"address list", "AScore : 120, a@b.example\nTotal Score : 120 \nMessage rejected\n\n",
         Outcome::refused, Stage::address_list},
        {"subject passes first", "SScore : 80 * win\nTotal Score : 100 \nMessage rejected\n\n",
         Outcome::refused, Stage::subject_list},
        {"body after empty body",
         "BScore : Empty body 50\nBScore : 60 * x\n"
         "Total Score : 110 \nMessage rejected\n\n",
         Outcome::refused, Stage::body_list},
        {"total before the body lines",
         "BScore : 150 Empty Body\nTotal Score : 150 \n"
         "BScore : 5 * x\nMessage rejected\n\n",
         Outcome::refused, Stage::empty_body},
        {"link", "Direct IP-Link[http://10.0.0.1]\nTotal Score : 100 \nMessage rejected\n\n",
         Outcome::refused, Stage::ip_link},
        {"loop", "No Loop allowed for a@b.example\nMessage rejected\n\n", Outcome::refused,
         Stage::loop},
        {"self mailing", "Score : No self mailing allowed for <a@b.example>\nMessage rejected\n\n",
         Outcome::refused, Stage::self_mailing},
        {"empty subject", "Score : 100, Empty Subject\nTotal Score : 100 \nMessage rejected\n\n",
         Outcome::refused, Stage::empty_subject},
        {"no body", "Score : No  body \nMessage rejected\n\n", Outcome::refused, Stage::no_body},
        {"runtime line", "Runtime: 0.0 Seconds\nTotal Score : 100 \nMessage rejected\n\n",
         Outcome::refused, Stage::total_only},
        {"no recipient left",
         "Mail to: c@d not sent. Rejectet by user relation.\n"
         "No recipients left\n\n",
         Outcome::refused, Stage::relations},
        {"all bypassed", "Mail to: c@d sent without filtering. Bypassed by user relation.\n\n",
         Outcome::rewritten, Stage::count},
        {"filtered by relation, kept", "Mail to: c@d filterd\nTotal Score : 0 \nMessage keept\n\n",
         Outcome::rewritten, Stage::count},
        {"refused, one bypassed",
         "Mail to: e@f sent without filtering. Bypassed by user "
         "relation.\nMail to: c@d filterd\nAScore : 200, a@b.example\n"
         "Total Score : 200 \nMessage rejected\n\n",
         Outcome::rewritten, Stage::count},
        {"white key",
         "White Key dedected: No filter activated for mail from <a@b.example>\n"
         "Message keept.\n\n",
         Outcome::delivered, Stage::count},
        {"white key, relations",
         "White Key dedected: No filter activated for mail from "
         "<a@b.example>\nMessage keept. sent to 2 recipients\n\n",
         Outcome::rewritten, Stage::count},
        {"cut short", "AScore : 20, a@b.example\nSScore : 10 * x\n", Outcome::none, Stage::count},
        // A write cut inside a line: the next block's time follows on the same line.
        {"cut inside a line", "AScore : 20, a@b.exa", Outcome::none, Stage::count},
    };
    // A complete delivered block with the same head, used as a neighbour. It adds to the messages
    // and delivered counts but to no refusal count.
    const std::string kept = crlf(std::string(head) + "Total Score : 0 \nMessage keept\n\n");
    for (const BlockCase& c : cases) {
        std::string block = crlf(std::string(head) + c.log);
        for (const std::string& log : {block, kept + block + kept}) {
            // A new tally and parser for each log, so the expected counts are absolute and nothing
            // carries over from the case before.
            report::Tally tally;
            report::LogParser parser(tally, {});
            std::size_t at = 0;
            while (at < log.size()) {
                std::size_t end = log.find("\r\n", at);
                if (end == std::string::npos) break;  // a last line without its end
                parser.line(std::string_view(log).substr(at, end - at));
                at = end + 2;
            }
            // Has to follow the last line: a cut block read alone has neither a closing empty line
            // nor a following time line to end it, yet it must be counted.
            parser.end_of_file();
            // The surrounded log is recognised by its greater length and holds two more messages,
            // both delivered. A delivered case must thus reach 3 there, while any other outcome
            // stays at 1.
            std::uint64_t others = log.size() == block.size() ? 0 : 2;
            EXPECT_EQ(tally.messages, 1 + others) << c.name;
            EXPECT_EQ(of(tally, c.outcome), 1 + (c.outcome == Outcome::delivered ? others : 0))
                << c.name;
            if (c.outcome == Outcome::refused) {
                EXPECT_EQ(tally.by_stage[static_cast<std::size_t>(c.stage)], 1u) << c.name;
                // at(0) throws when the table is empty, so a refusal recorded without its sender
                // fails the test too.
                EXPECT_EQ(top(tally.refused_senders, 1).at(0).text, "a@b.example") << c.name;
                EXPECT_EQ(top(tally.refused_clients, 1).at(0).text, "192.0.2.7") << c.name;
            }
        }
    }
}

// With `Log` off only the lines that are always written reach the log: the
// blocks have no time and take that of the block before them.
TEST(Report, BlocksWithoutTime) {
    Sandbox box;
    // Four messages: an untimed kept one, a timed kept one, an untimed refused one, and the second
    // empty line at the end, which stands alone and is expected to count as the rewritten one.
    box.write("work/vorlix.log", crlf("Total Score : 0 \nMessage keept\n\n"
                                      "Thu Dec 31 09:05:00 2026\nSending IP-Adress: [192.0.2.7]\n"
                                      "Total Score : 0 \nMessage keept\n\n"
                                      "Total Score : 200 \nMessage rejected\n\n\n"));
    Report all = report_of({box.work() + "/vorlix.log"});
    EXPECT_NE(all.out.find("Messages                   4\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("  rewritten                1"), std::string::npos) << all.out;
    // Only the first block stays without a time, as no block comes before it. The refusal takes
    // 09:05 from its predecessor and so appears in the row of hour 09.
    EXPECT_NE(all.out.find("(1 without a time in the log)"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("  09        1 #"), std::string::npos) << all.out;
    // A block without any time cannot be placed in a period, so 3 of the 4 messages remain.
    Report period = report_of({"--since", "2026-12-31", box.work() + "/vorlix.log"});
    EXPECT_NE(period.out.find("Messages                   3\n"), std::string::npos) << period.out;
}

TEST(Report, CommandLine) {
    EXPECT_EQ(report_of({"--since", "yesterday"}).status, 2);
    EXPECT_EQ(report_of({"--top", "0"}).status, 2);
    Report missing = report_of({"/nonexistent/vorlix.log"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read /nonexistent/vorlix.log"), std::string::npos);
    EXPECT_EQ(report_of({"--help"}).status, 0);
}

// A log large enough to be read in parts on several threads gives the
// report that one pass over its lines gives; also when its last part has
// no timestamp to cut at (`Log` off) and its last line is cut short.
TEST(Report, LargeLogInParts) {
    Sandbox box;
    std::string blocks;
    // The blocks take turns: refused, delivered, and one without a verdict that only the next
    // block's time line ends. The last, i = 1999, is a delivered one at 07:19, so the text can be
    // repeated or followed by untimed blocks without leaving a block open.
    for (int i = 0; i < 2000; ++i) {
        char head[160];
        std::snprintf(head, sizeof head,
                      "Thu Dec 31 %02d:%02d:00 2026\nSending IP-Adress: [192.0.2.%d]\n"
                      "Mail From Address: <s%d@example.com>\n",
                      i % 24, i % 60, i % 250, i % 700);
        blocks += head;
        blocks += i % 3 == 0   ? "SScore : 120 * win\nTotal Score : 120 \nMessage rejected\n\n"
                  : i % 3 == 1 ? "Total Score : 0 \nMessage keept\n\n"
                               : "AScore : 20, x\n";
    }
    blocks = crlf(blocks);
    std::string log;
    while (log.size() < (56u << 20)) log += blocks;
    // About 10 MiB of these follow at least 56 MiB of timed blocks. All of them inherit 07:19, so
    // a part that starts among them needs the time from the part before it to put its refusals in
    // the right hour.
    const std::string untimed =
        crlf("Total Score : 0 \nMessage keept\n\nTotal Score : 120 \nMessage rejected\n\n");
    while (log.size() < (66u << 20)) log += untimed;
    log += "AScore : 20, cut";
    box.write("work/vorlix.log", log);
    report::Tally whole;
    report::LogParser parser(whole, {});
    // The reference pass: a single parser sees each complete line in order. The unfinished last
    // line has no CR LF, so the loop stops before it.
    for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
        parser.line(std::string_view(log).substr(at, end - at));
    parser.end_of_file();
    // The parser is given neither the unfinished line nor the file's path, so both are entered by
    // hand before the two reports can be equal.
    whole.cut_lines = 1;
    whole.files.push_back(box.work() + "/vorlix.log");
    EXPECT_EQ(report_of({box.work() + "/vorlix.log"}).out, report::text_report(whole, {}));
}

bool have(const std::string& tool) {
    // The shell's own lookup gives status 0 when the tool exists. `tool` goes into the command
    // unquoted, so it has to be a single plain word.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The page: valid HTML that needs nothing outside itself, with hostile
// texts of the log (markup, control and non-UTF-8 bytes) shown as text.
TEST(Report, HtmlPage) {
    Sandbox box;
    // The sender and the subject entry both carry markup. In the subject entry the log's "&amp;"
    // must come out as "&amp;amp;", the lone byte E9 as a replacement character, the valid pair C3
    // A9 unchanged and the control byte 01 as "?".
    box.write(
        "work/vorlix.log",
        crlf("Thu Dec 31 09:05:00 2026\nSending IP-Adress: [192.0.2.7]\n"
             "Mail From Address: <\"<script>alert(1)</script>\"@x.example>\n"
             "SScore : 120 * <b>&amp;\xe9t\xc3\xa9\x01\nTotal Score : 120 \nMessage rejected\n\n"));
    std::string page_path = box.work() + "/report.html";
    Report report = report_of({"--html", page_path, box.work()});
    ASSERT_EQ(report.status, 0) << report.err;
    std::string page = box.read("work/report.html");
    // Holds for the whole page, so the page may not use a script of its own either. The next two
    // checks rule out links and loaded resources in the same way.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    // Finding the escaped form shows that the sender was kept as text and not just dropped, which
    // the check for "<script" alone could not tell.
    EXPECT_NE(page.find("&quot;&lt;script&gt;alert(1)&lt;/script&gt;&quot;@x.example"),
              std::string::npos);
    // A Latin-1 byte of the mail is no UTF-8: shown as U+FFFD, never as raw bytes.
    EXPECT_NE(page.find("120 * &lt;b&gt;&amp;amp;&#xFFFD;t\xc3\xa9?"), std::string::npos);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    if (have("tidy")) {
        // tidy exits with 1 for warnings and 2 for errors, so a status of 0 demands a page without
        // either. Where tidy is not installed this step is left out.
        std::string command = "tidy -e -q '" + page_path + "' >'" + box.work() + "/tidy.txt' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << box.read("work/tidy.txt");
    }
    std::string browser = have("chromium")           ? "chromium"
                          : have("chromium-browser") ? "chromium-browser"
                                                     : "";
    if (!browser.empty()) {
        std::string png = box.work() + "/page.png";
        // The profile directory lies in the sandbox so that the run does not touch the user's own.
        // Chromium does not start as root with its sandbox on, hence the extra option for user id
        // 0. Logging to stderr brings the page's console messages into chromium.txt.
        std::string command =
            browser +
            " --headless --disable-gpu --disable-quic --no-first-run"
            " --disable-background-networking --disable-component-update --disable-sync"
            " --user-data-dir='" +
            box.root() + "/profile'" + (::geteuid() == 0 ? " --no-sandbox" : "") +
            " --enable-logging=stderr --v=0" + " --screenshot='" + png + "' 'file://" + page_path +
            "' >'" + box.work() + "/chromium.txt' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << box.read("work/chromium.txt");
        EXPECT_TRUE(fs::exists(png));
        // Chromium marks messages from a page with CONSOLE in its log, so finding none means the
        // page loaded without reporting a problem there.
        EXPECT_EQ(box.read("work/chromium.txt").find("CONSOLE"), std::string::npos)
            << box.read("work/chromium.txt");
    }
}

}  // namespace
}  // namespace vorlix
