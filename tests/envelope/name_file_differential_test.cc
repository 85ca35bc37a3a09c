// The name-file reader against a plain, step-by-step model of it: a C-style
// walk over a zero-padded copy of the file that follows the reading steps one
// by one (an IPv6 address in brackets at the start of line 1, else the
// client address from the first 64 bytes, the text after the first
// blank, lines 1 to 3, the skipped line 4, the recipient loop with its
// "more than 7 bytes left" rule). Both read the same random name files; the
// envelope, the envelope head, the filter log and the error log must agree
// byte for byte.
//
// VORLIX_DIFF_CASES=n in the environment runs n random cases instead of the
// default few thousand.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "envelope/name_file.h"
#include "harness/harness.h"

namespace vorlix {
namespace {

using namespace std::string_literals;
using testing::crlf;
using testing::file_bytes;
using testing::shown;

const char* const time_text = "Tue Dec 22 11:31:41 2026\n";

// ---------------------------------------------------------------------------
// The model.

// "/" to ":": the ten digits and the two characters beside them.
bool digit_char(char c) {
    // The two extra characters can begin a group but are no digits to leading_number, so a group
    // such as "/2" counts as 0.
    return c >= '/' && c <= ':';
}

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// A "%s" value ends at its first NUL byte.
std::string c_text(const std::string& s) {
    return s.substr(0, std::strlen(s.c_str()));
}

// A value as a log line shows it: to its first NUL, each CR or LF a blank.
std::string logged(const std::string& s) {
    std::string text = c_text(s);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// The decimal number at p; any number above 255 is given as 256.
long leading_number(const char* p) {
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        // Leaving here keeps value from overflowing on long runs of digits: "4294967297" stops at
        // 429 and gives 256, where 32-bit arithmetic would wrap to 1.
        if (value > 255) return 256;
    }
    return value;
}

std::uint32_t model_client_ip(const std::string& text, bool& out_of_range) {
    // The 8 zero bytes after the 64 let the look for a dot and the digit loop run past the limit:
    // a group that starts at 63 looks at 63 to 66.
    char copy[64 + 8];
    std::memset(copy, 0, sizeof copy);
    std::memcpy(copy, text.data(), text.size() < 64 ? text.size() : 64);
    out_of_range = false;
    int p = 0;
    while (p < 64 && !digit_char(copy[p])) ++p;
    if (p >= 64) return 0;
    std::uint32_t result = 0;
    for (int group = 0; group < 3; ++group) {
        int dot = -1;
        // The dot counts among the four bytes, so a group has at most three characters before it:
        // "1234." fails because its dot is the fifth.
        for (int i = p; i < p + 4; ++i)
            if (copy[i] == '.') {
                dot = i;
                break;
            }
        if (dot < 0) return 0;  // no "." in the group's four bytes: malformed
        copy[dot] = 0;
        long value = leading_number(copy + p);
        if (value > 255) {
            out_of_range = true;
            return 0;
        }
        result = result * 256 + static_cast<std::uint32_t>(value);
        p = dot;
        while (p < 64 && !digit_char(copy[p])) ++p;
        if (p >= 64) return 0;  // fewer than four groups in the 64 bytes
    }
    // The last group: the number at its start, whatever follows it.
    long value = leading_number(copy + p);
    // This group needs no dot and may have any number of digits, so "1000" is out of range here
    // but malformed as one of the first three.
    if (value > 255) {
        out_of_range = true;
        return 0;
    }
    return result * 256 + static_cast<std::uint32_t>(value);
}

// "[", a tag "IPv6:" in any case or none, and an address up to a "]" of
// line 1 (its end: the first CR, LF or NUL), a zone index left out.
std::optional<Ipv6Address> model_client_ipv6(const std::string& file) {
    const std::string line = file.substr(0, file.find_first_of("\r\n\0"s));
    if (line.empty() || line[0] != '[') return std::nullopt;
    std::size_t from = 1;
    if (line.size() >= 6 && ::strncasecmp(line.c_str() + 1, "IPv6:", 5) == 0) from = 6;
    const std::size_t close = line.find(']', from);
    if (close == std::string::npos) return std::nullopt;
    std::string address = line.substr(from, close - from);
    address = address.substr(0, address.find('%'));
    Ipv6Address bytes{};
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

// What the model expects of one run: drop stands for too many recipients, error_stop for an empty
// file. A file with too few lines still ends as go_on.
struct ModelRun {
    enum End { go_on, drop, error_stop } end = go_on;
    Envelope envelope;
    std::string bypass_part;
    std::string filter_log;  // LF line ends, as written
    std::string error_log;
};

// The line end at or after `pos`: the first CR of the rest of the text (with
// a following LF, 2 bytes), else the first LF. False when there is none.
bool line_end(const std::vector<char>& buf, long len, long pos, long& at, long& width) {
    // A CR anywhere later wins over a nearer LF: in "a\nb\r\n" the line from 0 is "a\nb" and ends
    // at 3 with width 2.
    for (long i = pos; i < len; ++i)
        if (buf[i] == '\r') {
            at = i;
            width = buf[i + 1] == '\n' ? 2 : 1;
            return true;
        }
    for (long i = pos; i < len; ++i)
        if (buf[i] == '\n') {
            at = i;
            width = 1;
            return true;
        }
    return false;
}

ModelRun model_read_envelope(const std::string& file, const Settings& s) {
    ModelRun run;
    Envelope& env = run.envelope;
    long len = static_cast<long>(file.size());
    if (len == 0) {
        if (s.Log_errors) run.error_log += "The file ini is empty.\n";
        run.end = ModelRun::error_stop;
        return run;
    }
    std::vector<char> buf(file.begin(), file.end());
    buf.resize(file.size() + 1 + 8, 0);

    // An IPv4-mapped address (::ffff:a.b.c.d) is its IPv4 address.
    const Ipv6Address mapped_head{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::optional<Ipv6Address> ipv6 = model_client_ipv6(file)) {
        if (std::equal(mapped_head.begin(), mapped_head.begin() + 12, ipv6->begin()))
            env.client_ip = std::uint32_t{(*ipv6)[12]} << 24 | std::uint32_t{(*ipv6)[13]} << 16 |
                            std::uint32_t{(*ipv6)[14]} << 8 | (*ipv6)[15];
        else
            env.client_ipv6 = ipv6;
    } else {
        bool out_of_range = false;
        env.client_ip = model_client_ip(file, out_of_range);
        if (out_of_range)
            run.error_log += "Error in IP adress. Must be a number between 0 an 255 \n";
    }

    for (long i = 0; i < len; ++i)
        if (buf[i] == ' ') {
            long at = len, width = 0;
            if (!line_end(buf, len, i + 1, at, width)) at = len;
            env.ip_line_rest = c_text(std::string(&buf[i + 1], &buf[at]));
            break;
        }

    long pos = 0, at = 0, width = 0;
    std::string lines[3];
    int found = 0;
    for (; found < 3; ++found) {
        if (!line_end(buf, len, pos, at, width)) break;
        buf[at] = 0;
        lines[found] = c_text(std::string(&buf[pos], &buf[at]));  // a line ends at a NUL
        if (found < 2) pos = at + width;
    }
    if (found >= 1) {
        env.ip_line = lines[0];
        if (s.Log)
            run.filter_log +=
                std::string(time_text) + "Sending IP-Adress: " + logged(lines[0]) + "\n";
        if (s.check_relations) run.bypass_part += lines[0] + "\n";
    }
    if (found >= 2) {
        env.helo = lines[1];
        if (s.Log) run.filter_log += "HELO Adress: " + logged(lines[1]) + "\n";
        if (s.check_relations) run.bypass_part += lines[1] + "\n";
    }
    if (found < 3) return run;  // fewer than three line ends: no sender, no recipients

    std::string less_last = lines[2].substr(0, lines[2].empty() ? 0 : lines[2].size() - 1);
    env.sender = less_last.substr(less_last.empty() ? 0 : 1);
    if (s.Log) run.filter_log += "Mail From Address: " + logged(less_last) + ">\n";
    if (s.check_relations) run.bypass_part += less_last + ">\n\n";
    long rest = len - at;
    pos = at + width + width;  // line 4 is skipped whatever it holds

    while (rest > 7) {
        long end = 0, w = 0;
        bool has_end = line_end(buf, len, pos, end, w);
        if (!has_end) end = len;
        buf[end] = 0;
        std::string recipient = c_text(std::string(&buf[pos], &buf[end]));
        if (s.Log && s.log_all_recipients) run.filter_log += "Mail to: " + logged(recipient) + "\n";
        const std::string& sender = *env.sender;
        if (env.self_addressed == 0 && !recipient.empty() && sender.size() >= recipient.size()) {
            bool same = true;
            for (std::size_t i = 0; i < recipient.size(); ++i)
                if (fold(sender[i]) != fold(recipient[i])) same = false;
            if (same) env.self_addressed = env.recipient_count == 0 ? 2 : 1;
        }
        env.recipients.push_back(recipient);
        if (has_end) {
            rest = len - end;
            pos = end + w;
            if (buf[pos] == '\r' || buf[pos] == '\n') {
                pos += w;
                rest -= w;
            }
        }
        ++env.recipient_count;
        if (env.recipient_count > s.max_number_of_recipients && s.max_number_of_recipients > 0) {
            run.end = ModelRun::drop;
            return run;
        }
        if (!has_end) break;
    }
    return run;
}

// ---------------------------------------------------------------------------
// Random name files.

class Generator {
  public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    const char* pick(const std::vector<const char*>& pieces) {
        return pieces[static_cast<std::size_t>(below(static_cast<int>(pieces.size())))];
    }

    std::string line_end_text(int style) {
        switch (style) {
            case 0:
                return "\r\n";
            case 1:
                return "\n";
            case 2:
                return "\r";
            default:
                return pick({"\r\n", "\n", "\r", "\r\r", "\n\n", "\r\n\r\n"});
        }
    }

    // Line 1 with an IPv6 address, well-formed or not, and what may follow.
    std::string ipv6_text() {
        static const std::vector<const char*> addresses = {"2001:db8::7",
                                                           "2001:DB8:0:0:1:0:0:7",
                                                           "::1",
                                                           "::",
                                                           "::ffff:10.1.2.3",
                                                           "::FFFF:0.0.0.0",
                                                           "::ffff:a01:203",
                                                           "64:ff9b::192.0.2.33",
                                                           "fe80::1%eth0",
                                                           "fe80::1%",
                                                           "%eth0",
                                                           "2001:db8:::1",
                                                           "",
                                                           "1:2:3:4:5:6:7:8:9",
                                                           "1:2:3:4:5:6:7:8",
                                                           "::ffff:300.1.2.3",
                                                           "1.2.3.400",
                                                           "10.0.0.1",
                                                           "2001:db8::7 ",
                                                           "mail.example"};
        std::string text = pick({"[IPv6:", "[ipv6:", "[IPV6:", "[", "[IPv6 :", " [IPv6:", "IPv6:"});
        text += pick(addresses);
        text += pick({"]", "] mx.example", "]x", "", " mx.example]", "\r\n]"});
        return text;
    }

    std::string ip_text() {
        if (below(4) == 0) return ipv6_text();
        static const std::vector<const char*> groups = {"0",   "1",   "10",   "99", "255",
                                                        "256", "999", "1000", "01", "/",
                                                        ":",   "1:",  "/2",   "",   "4294967297"};
        static const std::vector<const char*> joints = {".", ".", ".", "..", ". ", ".x", "x"};
        std::string ip = pick({"", "[", "", "ip=", " ", "\0", "x"});
        int count = 3 + below(3);
        for (int i = 0; i < count; ++i) {
            ip += pick(groups);
            if (i + 1 < count) ip += pick(joints);
        }
        ip += pick({"", "]", "] mx.example", " rest text", "x", ":25", ":2525]", "/24]"});
        if (below(8) == 0) ip = std::string(static_cast<std::size_t>(below(70)), ' ') + ip;
        return ip;
    }

    std::string word() {
        static const std::vector<const char*> pieces = {
            "s@x.org", "S@X.ORG", "s@x", "s", "r@y.org", "<", ">",  "@",         ".",       " ",
            "\t",      ":",       "a",   "B", "1",       "",  "\0", "<s@x.org>", "s@x.orgz"};
        std::string w;
        int count = below(4);
        for (int i = 0; i < count; ++i) {
            const char* p = pick(pieces);
            // As a C string "\0" is as empty as "", so a real NUL byte has to be built by length;
            // half the draws of either piece give one.
            w += p[0] == 0 && below(2) ? std::string(1, '\0') : std::string(p);
        }
        return w;
    }

    // A name file built from its lines, with line ends of one or mixed kinds.
    std::string structured() {
        int style = below(5) == 0 ? 3 : below(3);
        auto end = [&] { return line_end_text(style == 3 ? below(4) : style); };
        std::string file = ip_text() + end() + word() + end();
        std::string sender = below(4) ? "<" + word() + ">" : word();
        file += sender;
        if (below(10) == 0) return file;
        file += end();
        file += below(6) ? "" : word();
        file += end();
        int recipients = below(6);
        for (int i = 0; i < recipients; ++i) {
            switch (below(5)) {
                case 0:
                    // Repeats the sender without its first and last character, which makes
                    // self-addressed files common. The size test matters: substr(1, ...) throws on
                    // an empty string.
                    file += sender.size() >= 2 ? sender.substr(1, sender.size() - 2) : "";
                    break;
                case 1:
                    file += "";
                    break;
                default:
                    file += word();
            }
            if (i + 1 < recipients || below(3)) file += end();
        }
        return file;
    }

    // Bytes from a small alphabet that hits the line ends and the address.
    std::string raw() {
        // Unlike structured(), this can give an empty file, the model's one way to error_stop.
        static const std::vector<const char*> alphabet = {"\r", "\n", "\r\n", " ", "\t", ".",
                                                          "1",  "2",  "5",    "/", ":",  "<",
                                                          ">",  "@",  "a",    "Z", "0"};
        std::string file;
        int count = below(60);
        for (int i = 0; i < count; ++i)
            file += below(20) == 0 ? std::string(1, '\0') : pick(alphabet);
        return file;
    }

    // A name file of many recipient lines, about `size` bytes long. Line
    // ends of style 1 (LF alone) only in a short file: the model looks for
    // a CR through the whole rest of the file at every line.
    std::string long_file(std::size_t size) {
        int style = size > 4000 ? pick3({0, 2, 3}) : below(4);
        auto end = [&] { return line_end_text(style == 3 ? below(4) : style); };
        std::string file = ip_text() + end() + word() + end() + "<" + word() + ">" + end() + end();
        while (file.size() < size) {
            file +=
                below(3) == 0 ? word() : "user" + std::to_string(below(100000)) + "@example.net";
            if (below(200) == 0) file += std::string(1, '\0') + word();
            file += end();
        }
        return file;
    }

    Settings settings() {
        Settings s;
        s.Log = below(4) != 0;
        s.Log_errors = below(2);
        s.log_all_recipients = below(3) != 0;
        s.check_relations = below(2);
        s.max_number_of_recipients = below(3) == 0 ? below(4) : 0;
        return s;
    }

  private:
    int pick3(std::initializer_list<int> values) {
        return *(values.begin() + below(static_cast<int>(values.size())));
    }
    std::mt19937 rng_;
};

// ---------------------------------------------------------------------------
// The comparison.

class NameFileDifferential : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlix-nfd-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a writable, NUL-ended buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs both on `file`; returns false (after reporting) when they differ.
    bool compare(const std::string& file, const Settings& settings) {
        std::string path = dir_ + "/nf";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
        RunContext context;
        context.arguments = {path, dir_ + "/msg"};
        context.two_arguments = true;
        context.settings = settings;
        context.logs.filter_path = dir_ + "/vorlix.log";
        context.logs.error_path = dir_ + "/vorlix_error.log";
        context.logs.time_text = time_text;
        context.logs.log = settings.Log != 0;
        context.logs.log_errors = settings.Log_errors != 0;
        std::filesystem::remove(context.logs.filter_path);
        std::filesystem::remove(context.logs.error_path);

        StageResult result = read_envelope(context);
        ModelRun want = model_read_envelope(file, settings);

        ModelRun::End got_end = ModelRun::go_on;
        if (result.kind == StageResult::Kind::error_stop) got_end = ModelRun::error_stop;
        if (result.kind == StageResult::Kind::finish) {
            EXPECT_EQ(result.outcome, vorlix::Outcome::too_many_recipients);
            got_end = ModelRun::drop;
        }
        std::string why;
        auto check = [&](bool same, const char* what) {
            if (!same) why += std::string(" ") + what;
        };
        const Envelope& g = context.envelope;
        const Envelope& w = want.envelope;
        check(got_end == want.end, "end");
        check(
            std::string(collected(context.logs, context.logs.filter_path)) == crlf(want.filter_log),
            "filter_log");
        check(std::string(collected(context.logs, context.logs.error_path)) == crlf(want.error_log),
              "error_log");
        check(g.client_ip == w.client_ip, "client_ip");
        check(g.client_ipv6 == w.client_ipv6, "client_ipv6");
        if (want.end == ModelRun::go_on) {
            check(g.ip_line == w.ip_line, "ip_line");
            check(g.helo == w.helo, "helo");
            check(g.ip_line_rest == w.ip_line_rest, "ip_line_rest");
            check(g.sender == w.sender, "sender");
            // The last recipient is known before the places of the others
            // are found.
            check(g.recipients.size() == w.recipients.size() &&
                      (w.recipients.empty() || g.recipients.back() == w.recipients.back()),
                  "last recipient");
            check(g.recipients == w.recipients, "recipients");
            check(g.recipient_count == w.recipient_count, "recipient_count");
            check(g.self_addressed == w.self_addressed, "self_addressed");
            check(context.bypass_part == want.bypass_part, "bypass_part");
        }
        if (why.empty()) return true;
        ADD_FAILURE() << "differs in" << why << " for name file \"" << shown(file) << "\""
                      << " (Log " << settings.Log << ", Log_errors " << settings.Log_errors
                      << ", log_all_recipients " << settings.log_all_recipients
                      << ", check_relations " << settings.check_relations
                      << ", max_number_of_recipients " << settings.max_number_of_recipients
                      << ")\n  got  ip_line_rest \"" << shown(g.ip_line_rest) << "\" sender \""
                      << shown(g.sender.value_or("(absent)")) << "\" recipients "
                      << g.recipient_count << " self " << g.self_addressed << " log \""
                      << shown(std::string(collected(context.logs, context.logs.filter_path)))
                      << "\"\n  want ip_line_rest \"" << shown(w.ip_line_rest) << "\" sender \""
                      << shown(w.sender.value_or("(absent)")) << "\" recipients "
                      << w.recipient_count << " self " << w.self_addressed << " log \""
                      << shown(crlf(want.filter_log)) << "\"";
        return false;
    }

    std::string dir_;
};

TEST_F(NameFileDifferential, HandMadeNameFiles) {
    Settings all;
    all.Log = 1;
    all.Log_errors = 1;
    all.log_all_recipients = 1;
    all.check_relations = 1;
    Settings capped = all;
    capped.max_number_of_recipients = 2;
    // In the row with r1, r2 and r3 only two recipients are read: after r2, CR LF, "r3" and CR LF
    // make 6 bytes. The limit of 2 is thus met but not passed.
    const std::string files[] = {
        "[10.0.0.1]\r\nh\r\n<s@x.org>\r\n\r\nr1@y.org\r\nr2@y.org\r\n",
        "[10.0.0.1]\nh\n<s@x.org>\n\nr1@y.org\nr2@y.org\n",
        "[10.0.0.1]\rh\r<s@x.org>\r\rr1@y.org\rr2@y.org",
        "[256.0.0.1] mx\r\nh\r\n<>\r\n\r\nS@X.ORG\r\n",
        "1.2.3.4\r\nh\r\n<s@x.org>\r\n\r\na@b\r\nc@d\r\ns@X\r\n",
        "1.2.3.4\r\nh\r\n<s@x.org>\r\n\r\nr@y\r\n\r\n\r\n\r\nt@z\r\n",
        "1.2.3.4\r\nh\r\n<s@x.org>\r\n\r\nabc",
        "1.2.3.4\r\nh\r\n<s@x.org>\r\n\r\nab\r\n",
        "1.2.3.4\r\nh\r\n<s@x.org>\r\nline four\r\nr@y\r\n",
        "1.2.3.4\nh\n<s@x.org>\r\n\r\nr@y\r\n",
        "1.2.3.4\r\nh\r\n",
        "1.2.3.4",
        "no blank\r\nat all\r\n<x y>\r\n\r\nr@y\r\n",
        "1.2.3.4\r\nh\r\n\r\n\r\nr@y.org\r\n",
        "1.2.3.4\r\nh\r\n<\r\n\r\nr@y.org\r\n",
        "1.2.3.4\r\nh\0x\r\n<s\0@x>\r\n\r\nr@y\0z\r\n"s,
        " \r\n",
        "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
        "a b\r\nc\r\n<d>\r\n\r\n",
        "1.2.3.4 \r\nh\r\n<s>\r\n\r\nr1\r\nr2\r\nr3\r\n",
        "1.2.3.4 mx\nh\n<s@x.org>\r\n\r\nr@y.org\r\n",
        "1.2.3.4\r\nh\r\n<s@x.org>\r\na b\r\nr@y.org\r\n",
    };
    for (const std::string& file : files) {
        compare(file, all);
        compare(file, capped);
    }
}

// Lines that end in LF alone, with a CR further on: line 1 runs to that CR,
// and so does the text after the first blank.
TEST_F(NameFileDifferential, TextAfterTheBlankEndsWithItsLine) {
    std::string path = dir_ + "/nf";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "1.2.3.4 mx\nh\n<s@x.org>\r\n\r\nr@y.org\r\n";
    RunContext context;
    context.arguments = {path, dir_ + "/msg"};
    context.two_arguments = true;
    context.logs.filter_path = dir_ + "/vorlix.log";
    context.logs.error_path = dir_ + "/vorlix_error.log";
    ASSERT_EQ(read_envelope(context).kind, StageResult::Kind::go_on);
    EXPECT_EQ(context.envelope.ip_line, "1.2.3.4 mx\nh\n<s@x.org>");
    EXPECT_EQ(context.envelope.ip_line_rest, "mx\nh\n<s@x.org>");
}

TEST_F(NameFileDifferential, RandomNameFiles) {
    // The fixed seed makes a failing case come back on the next run, and a higher case count only
    // adds cases after the same first ones.
    Generator gen(20260522);
    int failures = 0;
    int cases = static_cast<int>(testing::differential_cases(2000));
    for (int i = 0; i < cases && failures < 10; ++i) {
        std::string file = gen.below(3) == 0 ? gen.raw() : gen.structured();
        if (!compare(file, gen.settings())) ++failures;
    }
}

// Name files of many lines, whose line ends fall on every place of the
// 64-byte blocks in which they are looked for, some of them long enough to
// be mapped instead of read.
TEST_F(NameFileDifferential, LongNameFiles) {
    Generator gen(20261231);
    int failures = 0;
    for (int i = 0; i < 60 && failures < 5; ++i) {
        const std::size_t size = i % 6 == 0 ? 66000 + static_cast<std::size_t>(gen.below(9000))
                                            : 64 + static_cast<std::size_t>(gen.below(3000));
        std::string file = gen.long_file(size);
        if (gen.below(4) == 0) file.resize(file.size() - static_cast<std::size_t>(gen.below(30)));
        if (!compare(file, gen.settings())) ++failures;
    }
}

TEST(ParseClientIpDifferential, RandomAddresses) {
    Generator gen(7);
    int failures = 0;
    int cases = static_cast<int>(testing::differential_cases(2000)) * 5;
    for (int i = 0; i < cases && failures < 10; ++i) {
        std::string text = gen.below(4) == 0 ? gen.raw() : gen.ip_text() + gen.raw();
        bool got_range = false, want_range = false;
        std::uint32_t got = parse_client_ip(text, got_range);
        std::uint32_t want = model_client_ip(text, want_range);
        // Both results must agree, since 0 alone can mean malformed, out of range or a real
        // 0.0.0.0.
        if (got != want || got_range != want_range) {
            ++failures;
            ADD_FAILURE() << "\"" << shown(text) << "\": got " << got << " " << got_range
                          << ", want " << want << " " << want_range;
        }
    }
}

}  // namespace
}  // namespace vorlix
