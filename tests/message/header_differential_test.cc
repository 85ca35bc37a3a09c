// The message stage against a plain, step-by-step model of it: a C-style
// walk over a zero-filled buffer of (file length + 8) bytes that follows the
// loading steps (the Body_Scan_Size cut, widened to the whole header and
// Body_Scan_Size KiB of body when the cut holds no usable body), the line rule (a CR anywhere later
// wins over an LF), the end-of-header checks, the fifteen header rows in
// their order with their switches, and the end of the scan (the no-sender
// drop, the self-addressed update, the message-only log lines, the body
// checks). Both read the same random messages; the HeaderFacts, the sender,
// self_addressed, total_score, message_length, the verdict and both logs
// must agree byte for byte.
//
// VORLIX_DIFF_CASES=n in the environment runs n random cases instead of the
// default few thousand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "message/message_stage.h"

namespace vorlix {
namespace {

using namespace std::string_literals;
using testing::crlf;
using testing::file_bytes;
using testing::shown;

const char* const time_text = "Tue Dec 22 11:31:41 2026\n";
// The verdict text is compared byte for byte, so both blanks between "No" and "body" count.
const char* const no_body_text = "Score : No  body \nMessage rejected\n\n";

// ---------------------------------------------------------------------------
// The model.

char fold(char c) {
    // Only the ASCII letters are folded, whatever the locale; bytes above 127 compare as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// A kept value is a zero-terminated text in the buffer.
std::string c_text(const char* p) {
    // The text ends at the first zero byte, be it the one written over the line end or one that
    // came with the message. A value with a zero inside is therefore cut there.
    return std::string(p);
}

// No zero byte stops this loop, so callers must make sure that both sides hold `n` bytes.
bool same_nocase(const char* a, const char* b, long n) {
    for (long i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// find_nocase: the lowest p with the needle wholly inside the range.
long model_find_nocase(const char* range, long range_length, const char* needle, long length) {
    // An empty needle is never found. A negative range length also ends here, before `range` is
    // read, and the Content-Transfer-Encoding row relies on that for very short lines.
    if (length <= 0 || range_length < length) return -1;
    for (long p = 0; p <= range_length - length; ++p)
        if (same_nocase(range + p, needle, length)) return p;
    return -1;
}

std::int32_t model_empty_subject_score(const char* subject, std::int32_t score,
                                       std::int32_t minimum) {
    // A missing subject counts as an empty one. A subject scores when it is empty, shorter than
    // `minimum`, or exactly "Re:" or "FWD: " in any case. The latter needs its trailing blank:
    // "fwd:" has 4 characters and scores only through a minimum above 4.
    long length = subject ? static_cast<long>(std::strlen(subject)) : 0;
    if (length == 0 || length < minimum) return score;
    if (length == 3 && same_nocase(subject, "Re:", 3)) return score;
    if (length == 5 && same_nocase(subject, "FWD: ", 5)) return score;
    return 0;
}

// The "<" before the last "@" of a From: line, or -1.
long model_extract_from_address(const char* line) {
    long length = static_cast<long>(std::strlen(line));
    long at = -1;
    for (long i = length - 1; i >= 5; --i)
        if (line[i] == '@') {
            at = i;
            break;
        }
    if (at < 0 || at == 5) return -1;
    for (long i = at; i >= 6; --i)
        if (line[i] == '<') return i;
    return -1;
}

// What one run of the model leaves behind. `outcome` and `verdict_text` have a meaning only when
// `kind` is `finish`; the comparison ignores them otherwise.
struct ModelRun {
    StageResult::Kind kind = StageResult::Kind::go_on;
    vorlix::Outcome outcome = vorlix::Outcome::final_accept;
    std::string verdict_text;
    HeaderFacts facts;
    std::optional<std::string> sender;
    std::int32_t self_addressed = 0;
    std::int32_t total_score = 0;
    std::int32_t message_length = 0;
    std::string filter_log;
    std::string error_log;
};

// One flag for each row that takes only the first line of its name. A later line of that name is
// not dropped but falls through to the rows below, where it can still match the boundary row. To:,
// the transfer encoding and the boundary have no flag here, because the value they store tells
// whether they are done.
struct Claimed {
    bool subject = false, cc = false, bcc = false, from = false, date = false;
    bool return_path = false, received = false, reply_to = false, content_type = false;
    bool message_id = false, mime_version = false;
};

// The state carried from line to line. It refers to the settings and the run, so both must outlive
// it. `to_address` may be filled before the first line, which switches the To: row off.
struct Scan {
    const Settings& s;
    ModelRun& run;
    bool two_arguments;
    Claimed claimed;
    std::optional<std::string> to_address;
};

bool begins(const char* line, long length, const char* name) {
    // The length is checked first, so a short line is never compared past its end.
    long n = static_cast<long>(std::strlen(name));
    return length >= n && same_nocase(line, name, n);
}

// The zero-terminated text from `offset` of the line; empty past its end.
std::string from_offset(const char* line, long length, long offset) {
    // An offset equal to the length lands on the zero written over the line end and gives an empty
    // text. One further would read into the next line: "To:" has 3 bytes but its value is taken
    // from offset 4, hence the test.
    return offset <= length ? c_text(line + offset) : std::string();
}

// Offers one line to the header rows; false when the run ends (no sender).
bool offer_line(Scan& scan, char* line, long length, long offset) {
    // The rows are tried in a fixed order and the first match takes the line, so moving a row
    // changes which facts are found. A line that matches none is passed over.
    const Settings& s = scan.s;
    ModelRun& run = scan.run;
    HeaderFacts& f = run.facts;
    Claimed& c = scan.claimed;
    if (s.Subject && !c.subject && begins(line, length, "Subject:")) {
        c.subject = true;
        // The value starts one byte after the colon, whatever that byte is. "Subject:x" therefore
        // has an empty subject.
        f.subject_text = from_offset(line, length, 9);
        std::int32_t score = model_empty_subject_score(f.subject_text->c_str(), s.Empty_Subject,
                                                       s.Minimum_subject_size);
        // The sum is formed unsigned because signed overflow is undefined in C++. A total of
        // 2147483000 plus a score of 2147483647 wraps to -649.
        run.total_score = static_cast<std::int32_t>(static_cast<std::uint32_t>(run.total_score) +
                                                    static_cast<std::uint32_t>(score));
        if (score != 0 && scan.two_arguments && s.Log)
            run.filter_log += "Score : " + std::to_string(score) + ", Empty Subject\n";
        return true;
    }
    // The assignment is also the return value, so the line is both claimed and reported as
    // handled. Nothing of it is kept, yet claiming it matters, since it no longer reaches the
    // boundary row.
    if (!c.cc && begins(line, length, "CC:")) return c.cc = true;
    if (!c.bcc && begins(line, length, "BCC:")) return c.bcc = true;
    if (!c.from && begins(line, length, "From:")) {
        c.from = true;
        // The blank after the colon stays in `from_text`, as the offset is only the length of
        // "From:".
        f.from_text = from_offset(line, length, 5);
        // A sender from the envelope wins, even an empty one, and then a From: line without an
        // address does no harm. Without such a sender, the run ends when no address is found. The
        // kept sender runs from the `<` to the end of the line, so it includes the `>` and what
        // follows it.
        if (!run.sender) {
            long at = model_extract_from_address(line);
            if (at < 0) return false;
            run.sender = c_text(line + at);
        }
        return true;
    }
    if (!scan.to_address && begins(line, length, "To:")) {
        std::string to = from_offset(line, length, 4);
        std::size_t open = to.find('<');
        if (open != std::string::npos) {
            to = to.substr(open + 1);
            std::size_t close = to.find('>');
            if (close != std::string::npos) to = to.substr(0, close);
        }
        // An empty address also counts as set, so a second To: line is not looked at.
        scan.to_address = to;
        return true;
    }
    if (!c.date && begins(line, length, "Date:")) {
        c.date = true;
        f.date_text = from_offset(line, length, 6);
        return true;
    }
    if (s.returnpath && !c.return_path && begins(line, length, "Return-Path:"))
        return c.return_path = true;
    if (s.recieved && !c.received && begins(line, length, "Received:")) return c.received = true;
    if (s.reply_to && !c.reply_to && begins(line, length, "Reply-To:")) return c.reply_to = true;
    if (s.content_type && !c.content_type && begins(line, length, "Content-Type:")) {
        c.content_type = true;
        // Only ever sets the flag: an earlier Content-Transfer-Encoding line keeps it.
        std::string type = from_offset(line, length, 14);
        // Only the start of the value is tested, so "BASE64x" sets the flag and "text/plain;
        // base64" does not.
        if (type.size() >= 6 && same_nocase(type.c_str(), "base64", 6)) f.base64 = true;
        return true;
    }
    // A line such as "7bit" leaves this row open, so later lines of the same name are still tried
    // until one sets the flag.
    if (s.content_transfer_encoding && !f.base64 &&
        begins(line, length, "Content-Transfer-Encoding:")) {
        // The name has 26 characters and one more byte is skipped, so
        // "Content-Transfer-Encoding:base64" is searched from "ase64" and not found. The search
        // goes by length and therefore also looks behind a zero byte in the line.
        if (model_find_nocase(line + 27, length - 27, "base64", 6) >= 0) f.base64 = true;
        return true;
    }
    if (s.message_id && !c.message_id && begins(line, length, "Message-ID:"))
        return c.message_id = true;
    if (s.mime_version && !c.mime_version && begins(line, length, "MIME-Version:"))
        return c.mime_version = true;
    if (s.Empty_body && !f.boundary_text) {
        // The match may lie anywhere in the line but needs a blank before the word; a tab does not
        // do. A Content-Type line claimed above never gets here, so a boundary on that same line
        // is missed while that row is switched on.
        long at = model_find_nocase(line, length, " boundary=", 10);
        if (at >= 0) {
            // The needle has 10 characters and the eleventh byte skipped is the opening quote. `
            // boundary="b2"` keeps `b2"`, and an unquoted ` BOUNDARY=b4` keeps only "4".
            f.boundary_text = from_offset(line, length, at + 11);
            return true;
        }
    }
    if (s.remove_list_lines && begins(line, length, "List-")) {
        if (f.list_line_offset == 0) f.list_line_offset = offset;
        return true;
    }
    return true;
}

// Where the body starts when the header lines of the first `examined`
// bytes of `file` are walked (a zero byte written at `zero`, as the cut
// writes one), without changing anything; -1 when the header has no end
// there. `nearest`: a line ends at the first CR or LF (CR LF as one end);
// else at the first CR of the rest, and at an LF only when no CR is left.
long model_body_start(const std::string& file, long examined, long zero, bool nearest) {
    std::vector<char> copy(file.begin(), file.end());
    // The look-ahead below reads up to three bytes past a line end, which the added zeros keep
    // inside the buffer.
    copy.resize(file.size() + 8, 0);
    const char* buf = copy.data();
    // When `zero` is the file length this hits the padding and changes nothing. When it is the
    // cut, a CR just before it is seen without its LF, as in the real buffer.
    copy[static_cast<std::size_t>(zero)] = 0;
    long pos = 0;
    for (;;) {
        long end = -1, width = 0;
        for (long i = pos; i < examined && end < 0; ++i)
            if (buf[i] == '\r' || (nearest && buf[i] == '\n')) end = i;
        for (long i = pos; i < examined && end < 0; ++i)
            if (buf[i] == '\n') end = i;
        if (end < 0) return -1;
        width = buf[end] == '\r' && buf[end + 1] == '\n' ? 2 : 1;
        // After CR LF a following CR alone marks the empty line; the byte after it is taken as its
        // LF without a look, hence 4 bytes on.
        if (width == 2 && buf[end + 2] == '\r') return end + 4;
        // After a lone CR or LF, either byte marks the empty line. The byte three places on then
        // decides between 2 and 3. In "\n\nA\nbody" it is the LF behind "A", so the body starts at
        // that LF.
        if (width == 1 && (buf[end + 1] == '\r' || buf[end + 1] == '\n'))
            return buf[end + 3] == '\n' ? end + 3 : end + 2;
        pos = end + width;
    }
}

struct ModelInput {
    std::string file;
    Settings settings;
    Envelope envelope;
    int argument_count = 2;  // 2: with a name file
    std::int32_t total_score = 0;
};

ModelRun model_message_stage(const ModelInput& in) {
    const Settings& s = in.settings;
    ModelRun run;
    run.sender = in.envelope.sender;
    run.self_addressed = in.envelope.self_addressed;
    run.total_score = in.total_score;
    long length = static_cast<long>(in.file.size());
    // With error logging off an empty file is not stopped here. It goes through the scan with no
    // line at all and ends as `no_sender` or `no_header_end`.
    if (length == 0 && s.Log_errors) {
        run.error_log += "The file message is empty.\n";
        run.kind = StageResult::Kind::error_stop;
        return run;
    }
    std::vector<char> buffer(in.file.begin(), in.file.end());
    buffer.resize(in.file.size() + 8, 0);
    char* buf = buffer.data();
    long ml = length;
    const long limit = static_cast<long>(s.Body_Scan_Size) * 1024;
    // A message one byte over the limit is kept whole. With a limit of 1024, 1025 bytes stay as
    // they are and 1026 are cut to 1024.
    if (s.Body_Scan_Size != 0 && ml > limit + 1) {
        ml = limit;
        // No end of the header in the first `limit` bytes, or fewer than 5
        // body bytes there: the whole header (its end looked for in the
        // first MiB, with every kind of line end) and `limit` bytes of the
        // body, or all of a body at most one byte longer.
        long start = model_body_start(in.file, ml, ml, false);
        // The 5 is the same minimum that the body check at the end uses, so a cut that would fail
        // there gets its second chance here.
        if (start < 0 || ml - start < 5) {
            long window = length < 1048576 ? length : 1048576;
            long header = model_body_start(in.file, window, length, true);
            // With a limit of 1024 and a header of 2000 bytes, a file of 3025 bytes has 1025 left
            // and is kept whole, while one of 3026 is cut to 3024. If no header end is found, the
            // first cut stands.
            if (header >= 0) ml = header + (length - header > limit + 1 ? limit : length - header);
        }
        // The zero keeps values and look-ahead from running into the bytes that were cut off.
        buf[ml] = 0;
    }
    run.message_length = static_cast<std::int32_t>(ml);

    Scan scan{s, run, in.argument_count == 2, {}, std::nullopt};
    // The last recipient of the envelope becomes the To: address, even when it is empty, and no
    // To: line can change it.
    if (!in.envelope.recipients.empty()) scan.to_address = in.envelope.recipients.back();
    long body_start = -1;
    long pos = 0;
    for (;;) {
        long end = -1, width = 0;
        for (long i = pos; i < ml; ++i)
            if (buf[i] == '\r') {
                end = i;
                width = buf[i + 1] == '\n' ? 2 : 1;
                break;
            }
        if (end < 0)
            for (long i = pos; i < ml; ++i)
                if (buf[i] == '\n') {
                    end = i;
                    width = 1;
                    break;
                }
        if (end < 0) break;  // no end of the header
        bool header_ends = false;
        if (width == 2) {
            if (buf[end + 2] == '\r') {
                header_ends = true;
                body_start = end + 4;
            }
        } else if (buf[end + 1] == '\r' || buf[end + 1] == '\n') {
            header_ends = true;
            body_start = end + 2;
            if (buf[end + 3] == '\n') body_start += 1;
        }
        // The zero must be in place before the line is offered, because the rows read their values
        // as zero-terminated texts.
        buf[end] = 0;
        // The last header line is offered before the loop ends. On a missing sender the function
        // returns before the To: address and the body start are stored in the facts.
        if (!offer_line(scan, buf + pos, end - pos, pos)) {
            run.kind = StageResult::Kind::finish;
            run.outcome = vorlix::Outcome::no_sender;
            return run;
        }
        if (header_ends) break;
        pos = end + width;
    }
    run.facts.to_address = scan.to_address;
    if (body_start >= 0) run.facts.body_start = body_start;

    // The run still has no sender: none in the envelope, no From: line.
    if (!run.sender) {
        // This comes before the body checks, so a message with neither a sender nor a header end
        // is reported as `no_sender`.
        run.kind = StageResult::Kind::finish;
        run.outcome = vorlix::Outcome::no_sender;
        return run;
    }
    const std::string& to = scan.to_address ? *scan.to_address : std::string();
    if (!to.empty() && run.sender->size() >= to.size() &&
        same_nocase(run.sender->c_str(), to.c_str(), static_cast<long>(to.size())))
        run.self_addressed = 1;
    if (in.argument_count == 1 && s.Log) {
        // A value as a log line shows it: each CR or LF a blank.
        auto value = [](const std::optional<std::string>& v) {
            // Values can hold line ends because of the CR rule, and blanks keep each of them on
            // one log line. The stored facts are not changed, as `text` is a copy.
            std::string text = v ? *v : "(null)";
            for (char& c : text)
                if (c == '\r' || c == '\n') c = ' ';
            return text;
        };
        // These lines are written before the body checks, so they appear for a rejected body too,
        // but not for a message without a sender.
        run.filter_log += "Date and Time " + value(run.facts.date_text) + "\n";
        run.filter_log += "Mail From Address: <" + value(run.sender) + ">\n";
        run.filter_log += "Mail to: " + value(scan.to_address) + "\n";
    }
    // The missing header end is tested first, since -1 would spoil the subtraction. A body start
    // behind the end of the message gives a negative length and counts as short. "abcd" is
    // rejected and "abcde" goes on.
    if (body_start < 0) {
        run.kind = StageResult::Kind::finish;
        run.outcome = vorlix::Outcome::no_header_end;
        run.verdict_text = no_body_text;
    } else if (ml - body_start < 5) {
        run.kind = StageResult::Kind::finish;
        run.outcome = vorlix::Outcome::short_body;
        run.verdict_text = no_body_text;
    }
    return run;
}

// ---------------------------------------------------------------------------
// Random messages.

class Generator {
  public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // `n` must be above zero, as it is the divisor.
    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    std::string pick(const std::vector<std::string>& pieces) {
        return pieces[static_cast<std::size_t>(below(static_cast<int>(pieces.size())))];
    }

    std::string line_end(int style) {
        // Styles 0 to 2 are fixed, while any other value draws a new line end on each call and so
        // mixes them within one message.
        switch (style) {
            case 0:
                return "\r\n";
            case 1:
                return "\n";
            case 2:
                return "\r";
            default:
                return pick({"\r\n", "\n", "\r"});
        }
    }

    std::string noise() {
        // The zero byte needs the counted constructor, as a plain literal would give an empty
        // string. The line ends in this list can split a header line or end the header early.
        static const std::vector<std::string> alphabet = {
            " ", "\t", ":",  "<",  ">",    "@",  ".", "1",
            "a", "Z",  "\r", "\n", "\r\n", "\"", "=", std::string(1, '\0'),
            "x"};
        std::string out;
        int count = below(4);
        for (int i = 0; i < count; ++i) out += pick(alphabet);
        return out;
    }

    std::string header_line() {
        // Many entries sit on an edge of a row: a name with no value, no blank after the colon, an
        // `@` or `<` at the lowest index, a boundary after a tab or without quotes, and a list
        // line that also holds a boundary.
        static const std::vector<std::string> lines = {
            "Subject:",
            "Subject: ",
            "subject: Hi",
            "SUBJECT: Re:",
            "Subject: re: ",
            "Subject: FWD: ",
            "Subject: fwd:",
            "Subject: A fine subject",
            "Subject:x",
            "From: Sam <s@x.org>",
            "From: <s@x.org>",
            "From:<s@x.org>",
            "from: s@x.org",
            "From: Sam <s@x.org> <t@y.org>",
            "From: a@b <c>",
            "From: <@>",
            "From:@",
            "From: <a@",
            "From:  <S@X.ORG>",
            "To: r@y.org",
            "to: Rob <r@y.org>",
            "To: <s@x",
            "To:",
            "TO:<s@x.org>",
            "To: a<b>c<d>",
            "CC: c@z",
            "cc:",
            "BCC: b@z",
            "Date: Tue, 1 Jan 2030",
            "Date:",
            "date:x",
            "Return-Path: <a@b>",
            "Received: from x",
            "Reply-To: r",
            "Content-Type: base64",
            "Content-Type: BASE64x",
            "Content-Type: text/plain",
            "content-type:base64",
            "Content-Type: multipart/mixed; boundary=\"b1\"",
            "Content-Type: multipart/mixed;",
            " boundary=\"b2\"",
            "\tboundary=\"b3\"",
            " BOUNDARY=b4",
            "x boundary=",
            " boundary=\"",
            "Content-Transfer-Encoding: BASE64",
            "Content-Transfer-Encoding: 7bit",
            "Content-Transfer-Encoding:base64",
            "Content-Transfer-Encoding: base64",
            "Message-ID: <m@x>",
            "MIME-Version: 1.0",
            "List-Id: l",
            "list-unsubscribe: u",
            "List-",
            "List- boundary=\"l\"",
            "X-Other: v",
            "Received:",
            "",
            "a"};
        std::string line = pick(lines);
        if (below(4) == 0) line += noise();
        return line;
    }

    std::string body() {
        // The sizes lie around the 5-byte minimum, and some bodies start with a line end, which
        // tests the look-ahead of the header end.
        static const std::vector<std::string> bodies = {"",
                                                        "a",
                                                        "abcd",
                                                        "abcde",
                                                        "\r\n",
                                                        "\n",
                                                        "\r",
                                                        "a\n",
                                                        "A body of a decent length.\r\n",
                                                        "x\r\nmore\r\n"};
        std::string out = pick(bodies);
        if (below(3) == 0) out += noise();
        return out;
    }

    std::string structured() {
        int style = below(5) == 0 ? 3 : below(3);
        std::string message;
        int lines = below(8);
        for (int i = 0; i < lines; ++i) message += header_line() + line_end(style);
        // One message in ten lacks the empty line. With no header lines at all, this line end is
        // the first thing in the file.
        if (below(10)) message += line_end(style);  // the empty line
        message += body();
        return message;
    }

    std::string raw() {
        std::string out;
        int count = below(12);
        // No line ends are added between the pieces, so only those in the noise break up the text.
        for (int i = 0; i < count; ++i) out += below(3) ? noise() : header_line();
        return out;
    }

    // Long enough for the Body_Scan_Size cut of `units` x 1024 bytes: the
    // header's last line end, or the end of the file, a few bytes from it.
    std::string long_message(int units) {
        int style = below(3);
        std::string end = line_end(style);
        long cut = 1024L * units;
        std::string message;
        // One round adds at most 52 bytes, so the loop stops at least 69 bytes before the cut.
        // That room keeps the lengths computed below from going negative, which the cast to
        // `size_t` would turn into huge values.
        while (static_cast<long>(message.size()) < cut - 120)
            message +=
                (below(4) ? "X-Filler: " + std::string(static_cast<std::size_t>(below(40)), 'f')
                          : header_line()) +
                end;
        if (below(2)) {
            // The header's last line end at cut - 6 ... cut + 6.
            long at = cut - 6 + below(13);
            message +=
                "X-Pad: " +
                std::string(static_cast<std::size_t>(at - static_cast<long>(message.size()) - 7),
                            'p');
            // The empty line may be in another style than the rest, so CR LF can be followed by a
            // lone CR or LF right at the cut.
            message += end + line_end(below(4)) + body();
        } else {
            // The file ends at cut - 1 ... cut + 3.
            message += end + line_end(style);
            // With a matching limit these sizes cover both sides of the rule: up to cut + 1 the
            // message stays whole, and from cut + 2 on it is cut.
            long size = cut - 1 + below(5);
            message += std::string(
                static_cast<std::size_t>(size - static_cast<long>(message.size())), 'b');
        }
        return message;
    }

    Settings settings() {
        Settings s;
        auto on = [&] { return below(4) != 0 ? 1 : 0; };
        s.Subject = on();
        s.returnpath = on();
        s.recieved = on();
        s.reply_to = on();
        s.content_type = on();
        s.content_transfer_encoding = on();
        s.message_id = on();
        s.mime_version = on();
        s.Empty_body = on();
        s.remove_list_lines = on();
        s.Log = on();
        s.Log_errors = below(2);
        // The largest value, together with the high starting total, drives the sum past the 32-bit
        // range; 0 checks that nothing is logged.
        static const std::int32_t scores[] = {20, 0, -3, 7, 2147483647};
        s.Empty_Subject = scores[below(5)];
        s.Minimum_subject_size = below(10);
        s.Body_Scan_Size = below(3) == 0 ? 1 + below(2) : 0;
        return s;
    }

    Envelope envelope() {
        Envelope e;
        static const std::vector<std::string> senders = {"",    "s@x.org",   "S@X.ORG",
                                                         "s@x", "<s@x.org>", "r@y.org"};
        // One envelope in four has no sender at all, which differs from the empty sender in the
        // list: only the former makes the scan take one from the From: line.
        if (below(4)) e.sender = pick(senders);
        static const std::vector<std::string> recipients = {"r@y.org", "s@x.org", "s@x",
                                                            "",        "S@X.org", "<s@x.org>"};
        int count = below(4);
        for (int i = 0; i < count; ++i) e.recipients.push_back(pick(recipients));
        e.recipient_count = count;
        // The value 2 lets the comparison tell a kept envelope value from the 1 that the scan
        // sets.
        e.self_addressed = below(3) == 0 ? 1 + below(2) : 0;
        return e;
    }

  private:
    std::mt19937 rng_;
};

// ---------------------------------------------------------------------------
// The comparison.

std::string shown_optional(const std::optional<std::string>& text) {
    return text ? "\"" + testing::shown(*text) + "\"" : "none";
}

std::string show_facts(const HeaderFacts& f) {
    return "subject " + shown_optional(f.subject_text) + " from " + shown_optional(f.from_text) +
           " to " + shown_optional(f.to_address) + " date " + shown_optional(f.date_text) +
           " base64 " + std::to_string(f.base64) + " boundary " + shown_optional(f.boundary_text) +
           " list " + std::to_string(f.list_line_offset) + " body " +
           (f.body_start ? std::to_string(*f.body_start) : "none");
}

class HeaderDifferential : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlix-hd-XXXXXX").string();
        // `mkdtemp` writes the new name over the X's, so it needs a writable array with its own
        // terminating zero.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override {
        // With an error code the call does not throw, so a failed removal does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs the real stage and the model on one input and returns whether they agree. Each
    // difference is collected by name, so one failure message shows them all.
    bool compare(const ModelInput& in) {
        std::string path = dir_ + "/msg";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the stage reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << in.file;
        RunContext context;
        // The place of the message path depends on the count: second after the name file with two
        // arguments, first with one or three.
        if (in.argument_count == 2) context.arguments = {dir_ + "/nf", path};
        if (in.argument_count == 1) context.arguments = {path};
        if (in.argument_count == 3) context.arguments = {path, "b", "c"};
        context.two_arguments = in.argument_count == 2;
        context.settings = in.settings;
        context.envelope = in.envelope;
        context.total_score = in.total_score;
        context.logs.filter_path = dir_ + "/vorlix.log";
        context.logs.error_path = dir_ + "/vorlix_error.log";
        context.logs.time_text = time_text;
        context.logs.log = in.settings.Log != 0;
        context.logs.log_errors = in.settings.Log_errors != 0;
        // All cases of a test share one directory, so logs left by the case before would be
        // compared again.
        std::filesystem::remove(context.logs.filter_path);
        std::filesystem::remove(context.logs.error_path);

        StageResult got = message_stage(context);
        ModelRun want = model_message_stage(in);

        std::string why;
        auto check = [&](bool same, const char* what) {
            if (!same) why += std::string(" ") + what;
        };
        check(got.kind == want.kind, "kind");
        // The model writes plain LF, which `crlf` turns into the line ends of the real logs.
        check(std::string(collected(context.logs, context.logs.filter_path)) == crlf(want.filter_log), "filter_log");
        check(std::string(collected(context.logs, context.logs.error_path)) == crlf(want.error_log), "error_log");
        if (want.kind == StageResult::Kind::finish) {
            check(got.outcome == want.outcome, "outcome");
            check(got.verdict_text == want.verdict_text, "verdict_text");
        }
        check(context.total_score == want.total_score, "total_score");
        const HeaderFacts& g = context.facts;
        const HeaderFacts& w = want.facts;
        bool no_sender =
            want.kind == StageResult::Kind::finish && want.outcome == vorlix::Outcome::no_sender;
        // The model leaves early in these two cases and its facts are then incomplete, so only the
        // result, the logs and the total score are compared.
        if (want.kind != StageResult::Kind::error_stop && !no_sender) {
            check(context.message.message_length == want.message_length, "message_length");
            check(g.subject_text == w.subject_text, "subject_text");
            check(g.from_text == w.from_text, "from_text");
            check(g.to_address == w.to_address, "to_address");
            check(g.date_text == w.date_text, "date_text");
            check(g.base64 == w.base64, "base64");
            check(g.boundary_text == w.boundary_text, "boundary_text");
            check(g.list_line_offset == w.list_line_offset, "list_line_offset");
            check(g.body_start == w.body_start, "body_start");
            check(context.envelope.sender == want.sender, "sender");
            check(context.envelope.self_addressed == want.self_addressed, "self_addressed");
        }
        if (why.empty()) return true;
        const Settings& s = in.settings;
        // `ADD_FAILURE` does not leave the function, unlike the `ASSERT_` macros, which need a
        // void function. The caller can therefore count failures through the return value.
        ADD_FAILURE() << "differs in" << why << " for message \"" << shown(in.file) << "\"\n"
                      << "  arguments " << in.argument_count << ", envelope sender "
                      << shown_optional(in.envelope.sender) << ", " << in.envelope.recipients.size()
                      << " recipients (last "
                      << shown_optional(
                             in.envelope.recipients.empty()
                                 ? std::nullopt
                                 : std::optional<std::string>(in.envelope.recipients.back()))
                      << "), Subject " << s.Subject << " content_type " << s.content_type << " cte "
                      << s.content_transfer_encoding << " Empty_body " << s.Empty_body
                      << " remove_list_lines " << s.remove_list_lines << " Log " << s.Log
                      << " Log_errors " << s.Log_errors << " Empty_Subject " << s.Empty_Subject
                      << " Minimum_subject_size " << s.Minimum_subject_size << " Body_Scan_Size "
                      << s.Body_Scan_Size << "\n  got  " << show_facts(g) << " sender "
                      << shown_optional(context.envelope.sender) << " self "
                      << context.envelope.self_addressed << " score " << context.total_score
                      << " length " << context.message.message_length << " log \""
                      << shown(std::string(collected(context.logs, context.logs.filter_path))) << "\"\n  want "
                      << show_facts(w) << " sender " << shown_optional(want.sender) << " self "
                      << want.self_addressed << " score " << want.total_score << " length "
                      << want.message_length << " log \"" << shown(crlf(want.filter_log)) << "\"";
        return false;
    }

    std::string dir_;
};

ModelInput random_input(Generator& gen) {
    ModelInput in;
    int kind = gen.below(10);
    in.settings = gen.settings();
    // Six cases in ten are structured messages, three are raw pieces and one is a long message.
    if (kind < 6)
        in.file = gen.structured();
    else if (kind < 9)
        in.file = gen.raw();
    else {
        // A long message needs a limit, so this replaces the random setting. One time in four the
        // message is built for 1 KiB whatever the limit is, so that under a limit of 2 it stays
        // whole.
        in.settings.Body_Scan_Size = 1 + gen.below(2);
        in.file = gen.long_message(gen.below(4) ? in.settings.Body_Scan_Size : 1);
    }
    static const int counts[] = {2, 2, 2, 1, 1, 3};
    in.argument_count = counts[gen.below(6)];
    // Only the call with a name file carries an envelope; the others must find the sender in the
    // message.
    if (in.argument_count == 2) in.envelope = gen.envelope();
    in.total_score = gen.below(4) == 0 ? 2147483000 : 0;
    return in;
}

TEST_F(HeaderDifferential, HandMadeMessages) {
    Settings all;
    all.Subject = all.returnpath = all.recieved = all.reply_to = all.content_type = 1;
    all.content_transfer_encoding = all.message_id = all.mime_version = all.Empty_body = 1;
    all.remove_list_lines = all.Log = all.Log_errors = 1;
    all.Empty_Subject = 20;
    // With a minimum of 7 the subjects "Hi", "x" and "Re:" score 20 each by their length.
    all.Minimum_subject_size = 7;
    // The literal with zero bytes inside has the `s` suffix, without which it would end at the
    // first of them.
    const std::string messages[] = {
        "Subject: Hi\r\nFrom: Sam <s@x.org>\r\n\r\nA body of a decent length.\r\n",
        "From: Sam <s@x.org>\r\nSubject: Hi\r\nTo: <s@x.org>\r\n\r\nbody bytes\r\n",
        "Subject: Hi\nFrom: s@x.org\n\nbody bytes\n",
        "From: Sam <s@x.org>\nSubject: Hi\n\nA\nbody\n",
        "From: <s@x.org>\nSubject: x\r\n\r\nbody bytes\r\n",
        "From: <s@x.org>\r\nSubject: Re:\r\n\r\nabcd",
        "From: <s@x.org>\r\nSubject: Re:\r\n\r\nabcde",
        "From: <s@x.org>\r\nContent-Type: multipart/mixed;\r\n boundary=\"b\"\r\n\r\nbody bytes",
        "From: <s@x.org>\r\nContent-Transfer-Encoding: BASE64\r\nContent-Type: text/plain\r\n\r\n"
        "body bytes",
        "List-Id: a\r\nFrom: <s@x.org>\r\nList-Post: b\r\nList-Help: c\r\n\r\nbody bytes",
        "From: <s@x.org>\r\nSubject: never ends",
        "From: <s@x.org>\rSubject: lone CR\r\rbody bytes\r",
        "From: <s@x\0.org>\r\nSubject: a\0b\r\nTo: <r\0@y>\r\n\r\nbody bytes"s,
        "",
        "\r\n\r\nbody bytes",
        "\n\nbody",
    };
    for (const std::string& file : messages)
        for (int arguments : {1, 2}) {
            // The envelope is empty, so each message must bring its own sender. One argument tests
            // the message-only log lines and two the score line.
            ModelInput in{file, all, {}, arguments, 0};
            compare(in);
        }
}

TEST_F(HeaderDifferential, RandomMessages) {
    Generator gen(4242);
    int failures = 0;
    int cases = static_cast<int>(testing::differential_cases(2500));
    // The loop stops after ten failures, so one broken rule does not flood the output with
    // thousands of reports.
    for (int i = 0; i < cases && failures < 10; ++i)
        if (!compare(random_input(gen))) ++failures;
}

}  // namespace
}  // namespace vorlix
