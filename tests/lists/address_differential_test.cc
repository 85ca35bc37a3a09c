// The address list and its key check against a plain reference: C-style
// code over zero-padded buffers, written step by step from the rules of
// the address list (line division, score, trim, the three forms, the tab
// rule, markers, marker cut, fold, the scan and its decisions) and of the
// key check (exact search, cleaned copy, decision). Both run on random
// lines drawn from the bytes that matter: ":", "<", ">", "@", ".", "!",
// "/", blanks, tabs, CR, LF, NUL, digits, signs, letters in both cases and
// the markers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "harness/harness.h"
#include "harness/random_inputs.h"
#include "lists/address_match.h"
#include "lists/address_stage.h"
#include "lists/list_file.h"
#include "message/key_search.h"

namespace vorlix {
namespace {

using testing::shown;

constexpr std::size_t npos = std::string::npos;

// ---- reference: small pieces -----------------------------------------

char ref_fold(char c) {
    // Adding 32 takes 'A' (65) to 'a' (97). Bytes outside A to Z, such as \xe4, stay as they are,
    // whatever the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// ASCII only: a byte such as \xe4 counts as a separator when the marker cut walks back.
bool ref_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Compares exactly n bytes and does not stop at a NUL, so the caller must make sure that both
// ranges hold n bytes.
bool ref_equal_nocase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (ref_fold(a[i]) != ref_fold(b[i])) return false;
    return true;
}

// Lowest p, 0 <= p <= n - needle, with the needle's bytes there; npos
// when none or for an empty needle.
std::size_t ref_find_exact(const char* range, std::size_t n, std::string_view needle) {
    // An empty needle would match at position 0 in the loop below, so it is turned away here. This
    // is what makes an empty key count as not found.
    if (needle.empty() || n < needle.size()) return npos;
    for (std::size_t p = 0; p + needle.size() <= n; ++p) {
        std::size_t i = 0;
        while (i < needle.size() && range[p + i] == needle[i]) ++i;
        if (i == needle.size()) return p;
    }
    return npos;
}

// atoi: white space, a sign, digits; 32-bit wrap.
std::int32_t ref_atoi(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // The sum is unsigned so that overflow wraps in a defined way: "4294967306" is 2^32 + 10 and
    // gives 10. Text without leading digits, such as "abc", gives 0.
    std::uint32_t value = 0;
    while (*s >= '0' && *s <= '9') value = value * 10u + static_cast<std::uint32_t>(*s++ - '0');
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A CR goes before every LF, even one that already follows a CR.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// ---- reference: line division ----------------------------------------

struct RefLine {
    std::size_t start, length;
    std::int32_t number;
};

// Divides the bytes into lines and writes a NUL over the first byte of each line end; the LF of a
// CR LF pair stays in the buffer. Lines hold offsets, not pointers, so the caller may let the
// string grow afterwards. Empty lines are kept and numbered, but nothing after a final line end
// makes a line.
std::vector<RefLine> ref_split_lines(std::string& bytes) {
    std::vector<RefLine> lines;
    std::size_t n = bytes.size();
    std::size_t p = 0;
    while (p < n) {
        // A CR anywhere in the rest of the file wins over a nearer LF; LF divides lines only once
        // no CR is left. "a\nb\r\nc\nd" gives "a\nb" (start 0, length 3), then "c" (start 5), then
        // "d" (start 7).
        std::size_t end = bytes.find('\r', p);
        std::size_t end_length = 1;
        if (end != npos) {
            if (end + 1 < n && bytes[end + 1] == '\n') end_length = 2;
        } else {
            end = bytes.find('\n', p);
        }
        // The last line has no end to overwrite, so no NUL is written; ref_address_stage appends
        // zero bytes to terminate it.
        if (end == npos) {
            lines.push_back({p, n - p, static_cast<std::int32_t>(lines.size() + 1)});
            break;
        }
        bytes[end] = '\0';
        lines.push_back({p, end - p, static_cast<std::int32_t>(lines.size() + 1)});
        p = end + end_length;
    }
    return lines;
}

// ---- reference: trim and match ---------------------------------------

// In place on a NUL-terminated text.
void ref_trim(char* t) {
    std::size_t n = std::strlen(t);
    std::size_t lead = 0;
    while (t[lead] == ' ') ++lead;
    // Moves the text over its leading blanks, with the + 1 taking the NUL along.
    std::memmove(t, t + lead, n - lead + 1);
    if (t[0] != '\0') {
        std::size_t after = 1;
        while (t[after] == ' ') ++after;
        std::memmove(t + 1, t + after, std::strlen(t + after) + 1);
    }
    // Everything from the next blank on is dropped, such as a marker after the address. Only the
    // blank counts here; a tab stays and is left to the tab rule in ref_match.
    char* blank = std::strchr(t, ' ');
    if (blank != nullptr) *blank = '\0';
}

// `line` holds `length` bytes followed by zero bytes.
std::int32_t ref_match(std::string_view sender, char* line, std::size_t length) {
    // The sender is handled by pointer and length, since it may hold a NUL or be empty.
    const char* s = sender.data();
    std::size_t s_length = sender.size();
    // 1.
    std::size_t colon = npos;
    // Looks through all `length` bytes, so a NUL from the marker cut does not hide a later ":".
    for (std::size_t i = 0; i < length; ++i)
        if (line[i] == ':') {
            colon = i;
            break;
        }
    if (colon == npos) return -1;
    // 2.
    std::int32_t score = ref_atoi(line);
    // This NUL stays in the caller's line, even when the score is 0 and the line is an error. The
    // error text ends at it, the entry key may contain it, and the match test compares it byte for
    // byte.
    line[colon] = '\0';
    if (score == 0) return -1;
    // 3.
    const char* a = line + colon + 1;
    // The address text ends at the first NUL, which may come from the marker cut, from the line
    // end or from the zero bytes after the line. That is why the buffer must be padded.
    std::size_t a_length = std::strlen(a);
    if (a_length < 2) return -1;
    // 4.
    std::string b_buffer(a, a_length - 1);
    b_buffer.push_back('\0');
    ref_trim(b_buffer.data());
    const char* b = b_buffer.data();
    std::size_t b_length = std::strlen(b);
    if (b_length < 2) return -1;
    std::size_t m = b_length - 1;
    // 5.
    bool slash = false;
    // j becomes the first byte of b that is a control byte, a blank or outside ASCII, and `slash`
    // tells whether a "/" stands anywhere in the same m bytes.
    std::size_t j = npos;
    for (std::size_t i = 0; i < m; ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (c == '/') slash = true;
        if ((c < 33 || c > 126) && j == npos) j = i;
    }
    if (slash && j != npos && j >= 2) m = j - 1;
    // 6.
    bool match = false;
    if (b[0] == '@') {
        match = s_length >= m + 1 && ref_equal_nocase(s + s_length - (m + 1), a, m + 1);
    } else if (a[0] == '!') {
        match = m < s_length && ref_equal_nocase(s + s_length - m, a + 1, m) &&
                (s[s_length - m - 1] == '@' || s[s_length - m - 1] == '.');
    } else {
        // With any other first byte, that byte is skipped unread and the rest must be a prefix of
        // the sender; a longer sender matches as well.
        match = s_length >= m && ref_equal_nocase(s, b + 1, m);
    }
    // 7.
    return match ? score : 0;
}

// ---- reference: the stage --------------------------------------------

struct RefMarkers {
    bool key_marker = false;
    bool no_loop_marker = false;
    bool white_key = false;
    // Empty optional when the line has no closed pair of quotes; an empty string when the quotes
    // hold nothing. The key check treats both as a key that is not found.
    std::optional<std::string> entry_key;
};

struct RefStage {
    StageResult::Kind kind = StageResult::Kind::go_on;
    // Compared even when the kind is go_on, so this default has to equal the outcome that
    // StageResult::go_on() carries.
    Outcome outcome = Outcome::final_accept;
    std::string verdict_text;
    std::int32_t total_score = 0;
    bool verdict_logged = false;
    RefMarkers markers;
    std::string filter_log;  // as stored: LF as CR LF
    std::string error_log;
};

// HandMadeLinesAgreeWithReference fills this struct by position. Swapping two of the integer
// fields would still compile there and quietly change the cases.
struct StageInput {
    std::string file;
    std::optional<std::string> sender;
    std::int32_t self_addressed = 0;
    std::int32_t refuse_self_adressing = 0;
    std::int32_t trigger = 0;
    std::int32_t total_score = 0;
    std::int32_t log = 1;
};

// Reads the list line by line: find the markers, cut them off, fold, match, then log and decide.
// The scan ends at the first line that scores, and the total is compared with the trigger
// afterwards.
RefStage ref_address_stage(const StageInput& in) {
    RefStage out;
    out.total_score = in.total_score;
    std::string bytes = in.file;
    std::vector<RefLine> lines = ref_split_lines(bytes);
    // Must follow the split, or the zero bytes would become part of the last line. They terminate
    // a last line that has no line end.
    bytes.append(8, '\0');
    std::string sender = in.sender.value_or("");
    bool scored = false;
    for (const RefLine& l : lines) {
        // Checked before each line, so a run that starts with its total at or above the trigger
        // reads no line at all and keeps the default markers.
        if (!(out.total_score < in.trigger) || scored) break;
        char* line = bytes.data() + l.start;
        // Markers are those of the last line read, not a sum over the lines: each new line clears
        // what the one before it set, even if the new line does not match.
        out.markers = RefMarkers{};
        std::size_t nl = npos, key = npos;
        // Markers.
        if (in.refuse_self_adressing == 0 && in.self_addressed != 0) {
            // The search comes before the fold, so it is case-sensitive and "/nl" is no marker.
            nl = ref_find_exact(line, l.length, "/NL");
            out.markers.no_loop_marker = nl != npos;
        }
        if (in.self_addressed != 0 &&
            (out.markers.no_loop_marker || in.refuse_self_adressing != 0)) {
            // "/KEY" is tried first and wins even when "/WKEY" stands before it. It cannot be
            // found inside "/WKEY", where the "/" is followed by "W".
            key = ref_find_exact(line, l.length, "/KEY");
            if (key == npos) {
                key = ref_find_exact(line, l.length, "/WKEY");
                out.markers.white_key = key != npos;
            }
        } else {
            // For other mail only "/WKEY" counts; a "/KEY" stays an ordinary part of the line.
            key = ref_find_exact(line, l.length, "/WKEY");
            out.markers.white_key = key != npos;
        }
        out.markers.key_marker = key != npos;
        // Marker cut.
        if (key != npos) {
            std::size_t cut = (nl != npos && nl < key) ? nl : key;
            std::size_t p = cut;
            while (p > 0 && !ref_alnum(line[p - 1])) --p;
            // A line that begins with its marker has no letter or digit before it, so p reaches 0
            // and the line stays whole.
            if (p > 0) line[p] = '\0';
        }
        // Fold.
        for (std::size_t i = 0; i < l.length; ++i) line[i] = ref_fold(line[i]);
        // Gets the full length, so the ":" may be found beyond the cut. In "10 /WKEY
        // \"pass:word\"" the first ":" is inside the key text: the score is 10 and the text after
        // it gives "ord" as the address to compare.
        std::int32_t result = ref_match(sender, line, l.length);
        // The entry key: between the first two double quotes after the
        // marker, within the line, read from the line as the key check
        // finds it: folded, and with the NUL that the match wrote over the
        // line's first ":" (which lies in the key text when no ":" stands
        // before the marker). Such a key then holds a NUL and is, in
        // effect, never found: a doubtful key lets nothing through.
        if (key != npos) {
            std::size_t open = npos, close = npos;
            for (std::size_t i = key; i < l.length; ++i)
                if (line[i] == '"') {
                    if (open == npos) {
                        open = i;
                    } else {
                        close = i;
                        break;
                    }
                }
            if (close != npos)
                out.markers.entry_key = std::string(line + open + 1, close - open - 1);
        }
        // A line error is logged here too, as score -1, before its entry in the error log. Lines
        // that do not match leave no trace.
        if (in.log != 0 && result != 0)
            out.filter_log += with_crlf(format_text("AScore : %i, %s\n", {result, in.sender}));
        if (result == -1) {
            // Written whatever `log` says. The text stops at the NUL over the ":", so "10:" is
            // reported as "10", while "abc", which has no ":", is reported whole.
            out.error_log +=
                with_crlf(format_text("Error in file adress, in line %i, mailadres \" %s\"\n",
                                      {l.number, std::string(line)}));
            // An erroneous line adds nothing and does not stop the scan. A matching line with the
            // score -1 also ends up here, because ref_match returns the score itself.
            continue;
        }
        if (result == 0) continue;
        out.total_score = add_score(out.total_score, result);
        if (in.self_addressed != 0 &&
            (out.markers.no_loop_marker || in.refuse_self_adressing != 0) &&
            !out.markers.key_marker) {
            // Self-addressed mail on a matching line is rejected at once, whatever the total,
            // unless the line has a key marker; then the key check decides. The score has already
            // been added to the total.
            out.kind = StageResult::Kind::finish;
            out.outcome = Outcome::no_loop;
            out.verdict_text =
                format_text("No Loop allowed for %s\nMessage rejected\n\n", {in.sender});
            return out;
        }
        scored = true;
    }
    // Strictly greater, although the scan already stops at equality: with trigger 10, a line
    // scoring 10 from a total of 0 ends the scan but does not reject; with trigger 9 it does. A
    // start total above the trigger rejects without any line being read.
    if (out.total_score > in.trigger) {
        out.kind = StageResult::Kind::finish;
        out.outcome = Outcome::address_score;
        out.verdict_text =
            format_text("Total Score : %i \nMessage rejected\n\n", {out.total_score});
        // Whether `verdict_logged` is set with `Log` zero is not observable:
        // the rejection ends the run. The stage sets it either way.
        out.verdict_logged = true;
    }
    return out;
}

// ---- reference: the key check ----------------------------------------

bool ref_key_search(std::string_view window, std::string_view key) {
    // The raw bytes come first, because a key that itself holds "=" or "<br>" could be lost in the
    // cleaned copy.
    if (ref_find_exact(window.data(), window.size(), key) != npos) return true;
    std::string joined;
    for (std::size_t i = 0; i < window.size(); ++i) {
        char c = window[i];
        // An "=" goes only when a line break follows directly, as in a quoted-printable soft
        // break: "ke=\r\ny1" joins to "key1". Of "==\r\n" one "=" remains.
        bool next_breaks =
            i + 1 < window.size() && (window[i + 1] == '\r' || window[i + 1] == '\n');
        if (c == '\r' || c == '\n') continue;
        if (c == '=' && next_breaks) continue;
        joined += c;
    }
    std::string cleaned;
    // Runs on the joined text, so a "<br>" that was split over two lines is found as well. It is a
    // single pass: "<b<br>r>" leaves "<br>", which is not removed again.
    for (std::size_t i = 0; i < joined.size();) {
        if (i + 4 <= joined.size() && ref_equal_nocase(joined.data() + i, "<br>", 4)) {
            i += 4;
        } else {
            cleaned += joined[i++];
        }
    }
    return ref_find_exact(cleaned.data(), cleaned.size(), key) != npos;
}

struct KeyInput {
    RefMarkers markers;
    std::string message;
    std::int64_t body_start = 0;
    std::int32_t message_length = 0;
    std::optional<std::string> sender;
    std::int32_t check_relations = 0;
    std::int32_t bypassed_count = 0;
};

StageResult ref_key_check(const KeyInput& in) {
    // Without a key marker the message is not looked at.
    if (!in.markers.key_marker) return StageResult::go_on();
    std::string key = in.markers.entry_key.value_or("");
    std::size_t start = static_cast<std::size_t>(in.body_start);
    std::size_t end = static_cast<std::size_t>(in.message_length);
    // A body that starts at or after the end of the message gives an empty window instead of an
    // out-of-range substr.
    std::string_view body =
        start < end ? std::string_view(in.message).substr(start, end - start) : std::string_view();
    // Only the first 512 bytes of the body count, so a key that reaches past them is not found.
    bool found = !key.empty() && ref_key_search(body.substr(0, 512), key);
    // "/NL" with a missing or wrong key rejects the mail. Without "/NL" a key that is not found
    // has no effect here.
    if (!found && in.markers.no_loop_marker)
        return StageResult::finish(
            Outcome::self_mailing,
            format_text("Score : No self mailing allowed for <%s>\nMessage rejected\n\n",
                        {in.sender}));
    // Only "/WKEY" ends the run when its key is found; a found "/KEY" merely avoids the rejection
    // above and lets the run go on.
    if (found && in.markers.white_key) {
        std::string head = "White Key dedected: No filter activated for mail from <%s>\n";
        // The three texts differ only in the ending: no relation check, a relation check with
        // recipients to name, or one with a count of zero.
        if (in.check_relations == 0)
            return StageResult::finish(Outcome::white_key,
                                       format_text(head + "Message keept.\n\n", {in.sender}));
        if (in.bypassed_count != 0)
            return StageResult::finish(
                Outcome::white_key, format_text(head + "Message keept. sent to %i recipients\n\n",
                                                {in.sender, in.bypassed_count}));
        return StageResult::finish(
            Outcome::white_key,
            format_text(head + "Message keept. But not sent by relation\n\n", {in.sender}));
    }
    return StageResult::go_on();
}

// ---- random inputs ---------------------------------------------------

using testing::Random;

const std::string_view address_bytes[] = {
    ":", "<", ">", "@", ".", "!",  "/",    " ",    " ", "\t", "x", "X", "y",
    "z", "Y", "1", "-", "+", "\"", "\x7f", "\xe4", "s", "S",  "o", "r", "g",
};
// Whole and broken forms side by side: missing ">", blanks inside, markers in the wrong case, open
// and empty quotes.
const std::string_view address_words[] = {
    "<x@y.z>", "@y.z>",  "!y.z>", "<s@x.org>",  "@x.org>", "!x.org>", "<S@X.ORG>", "@X.org",
    "!org>",   "<x@y.z", " <s@x", "<s @x.org>", "s@x.org", "<",       "@",         "!",
    "/NL",     "/KEY",   "/WKEY", "/nl",        "/key",    " /NL",    "\t/NL",     " \"Key1\"",
    "\"k\"",   "\"\"",   "\"",    "<br>",       "  ",      "x",
};
// Includes the special values: "4294967306" wraps to 10, "-1" looks like an error when it matches,
// and "0", "" and "abc" make the line an error.
const std::string_view scores[] = {"10", "-20", "-1",  "0",          "",
                                   " 5", "+3",  "abc", "4294967306", "\t7"};

// The sequence of draws belongs to the case: adding, removing or reordering a call on `r` gives
// other lines for the same seed.
std::string random_address_line(Random& r) {
    std::string line;
    // One line in eight gets no score and ":" of its own, which leads to the missing ":" and to a
    // ":" found elsewhere.
    if (r.below(8) != 0) {
        line += r.of(scores);
        line += ':';
    }
    std::size_t parts = r.below(6);
    for (std::size_t i = 0; i < parts; ++i) {
        if (r.below(3) == 0) {
            line += r.of(address_bytes);
        } else {
            line += r.of(address_words);
        }
    }
    // The upper bound is size + 1, so the NUL may also go at the very end, and below() never gets
    // 0, even for an empty line.
    if (r.below(30) == 0) line.insert(r.below(line.size() + 1), 1, '\0');
    return line;
}

// A line as a user writes it: a score, one of the three forms around an
// address near the senders of the tests, markers and a key text.
std::string written_address_line(Random& r) {
    const std::string_view forms[] = {
        "<s@x.org>", "<S@x.org", "@x.org>", "!x.org>", "!org>",         "<x@y.",      "@y.z>",
        "!y.z>",     "<s@x",     "<x@y.z>", "<user@",  "@example.com>", "<s@x.org> ", "<"};
    const std::string_view gaps[] = {" ", "\t", "", "  ", "> "};
    const std::string_view markers[] = {"/NL",      "/KEY",      "/WKEY", "/NL /KEY",
                                        "/KEY /NL", "/NL /WKEY", "/nl",   "/WKEY /KEY"};
    const std::string_view keys[] = {" \"key1\"", "\"Key1\"", " \"k1\" rest",  " \"\"",
                                     " \"open",   "",         " \"pass:word\""};
    const std::string_view written_scores[] = {"10", "10", "-20", "5", "+3", "-1", "0", "60"};
    std::string line(r.of(written_scores));
    line += ':';
    line += r.of(forms);
    std::size_t marks = r.below(3);
    for (std::size_t i = 0; i < marks; ++i) {
        line += r.of(gaps);
        line += r.of(markers);
        line += r.of(keys);
    }
    return line;
}

// Repeated entries raise their share: three of seven ends are CR LF. The empty one glues two lines
// together, and "\n\r" leaves an LF at the end of the line before the CR.
const std::string_view line_ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n", "", "\n\r"};

std::string random_address_file(Random& r) {
    std::string file;
    std::size_t lines = r.below(6);
    for (std::size_t i = 0; i < lines; ++i) {
        file += r.below(2) == 0 ? random_address_line(r) : written_address_line(r);
        file += r.of(line_ends);
    }
    return file;
}

// Neighbours of the listed addresses: a subdomain, a domain that only ends alike, a bare domain,
// other case, a shortened address and a display form.
const std::string_view sender_table[] = {
    "s@x.org", "S@X.ORG",           "x@y.z",  "user@example.com", "x@w.y.z", "x@wy.z", "y.z", "",
    "a",       "<s@x.org> \"Sam\"", "x @y.z", "s@x.org\t",        "ax@y.z",  "x@y",
};

std::string random_sender(Random& r) {
    std::string sender(r.of(sender_table));
    if (r.below(6) == 0) {
        std::size_t extra = r.below(4);
        for (std::size_t i = 0; i < extra; ++i) sender += r.of(address_bytes);
    }
    return sender;
}

// ---- the production stage in a temporary program directory -----------

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlix-diff-XXXXXX").string();
        // mkdtemp fills in the pattern in place, so the name is taken only after it succeeded. On
        // failure path_ is empty, which the tests check before they write anything.
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void spill(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct Production {
    StageResult result;
    RunContext context;
    std::string filter_log;
    std::string error_log;
};

RunContext stage_context(const TempDir& dir, const StageInput& in) {
    RunContext context;
    // Both directories are the temporary one, so the list file is found whichever of them is
    // searched.
    context.program_directory = dir.path() + "/";
    context.current_directory = dir.path();
    context.settings.From_address = 1;
    context.settings.Log = in.log;
    context.settings.Log_errors = 0;  // the line error is written whatever it says
    context.settings.Trigger_Value = in.trigger;
    context.settings.refuse_self_adressing = in.refuse_self_adressing;
    context.logs.filter_path = dir.path() + "/vorlix.log";
    context.logs.error_path = dir.path() + "/vorlix_error.log";
    // The log switch exists twice, in the settings and in the log object, and both have to follow
    // in.log for the comparison to hold.
    context.logs.log = in.log != 0;
    context.logs.log_errors = false;
    context.logs.time_text = "Tue Dec 22 11:31:41 2026\n";
    context.envelope.sender = in.sender;
    context.envelope.self_addressed = in.self_addressed;
    context.total_score = in.total_score;
    return context;
}

Production run_address_stage(const TempDir& dir, const StageInput& in) {
    spill(dir.path() + "/adress", in.file);
    // The directory serves many cases in a row, so the logs of the previous one are removed first.
    std::filesystem::remove(dir.path() + "/vorlix.log");
    std::filesystem::remove(dir.path() + "/vorlix_error.log");
    Production out{StageResult::go_on(), stage_context(dir, in), {}, {}};
    // Changes the context in place: its total, markers and logs are part of the result, and the
    // combined test runs the key check on the same context.
    out.result = address_stage(out.context);
    out.filter_log = std::string(collected(out.context.logs, out.context.logs.filter_path));
    out.error_log = std::string(collected(out.context.logs, out.context.logs.error_path));
    return out;
}

std::string shown_optional(const std::optional<std::string>& text) {
    // Keeps a missing text apart from an empty one, which is shown as a pair of quotes.
    if (!text) return "none";
    std::string out = "\"";
    out += shown(*text);
    out += '"';
    return out;
}

// Names every input field, so that a failing case can be rebuilt by hand from its message.
std::string describe(const StageInput& in) {
    std::ostringstream text;
    text << "file \"" << shown(in.file) << "\" sender " << shown_optional(in.sender) << " self "
         << in.self_addressed << " refuse " << in.refuse_self_adressing << " trigger " << in.trigger
         << " total " << in.total_score << " Log " << in.log;
    return text.str();
}

// ---- comparisons -----------------------------------------------------

TEST(AddressDifferential, LineDivisionAgreesWithReference) {
    Random r(11);
    // The length is given for the NUL entry, because a view made from the bare literal would be
    // empty.
    const std::string_view bytes[] = {"a", "b", "\r", "\n", "\r\n", std::string_view("\0", 1), " "};
    for (std::size_t n = 0; n < testing::differential_cases(2000) * 5; ++n) {
        std::string file;
        std::size_t length = r.below(12);
        for (std::size_t i = 0; i < length; ++i) file += r.of(bytes);
        std::string want_bytes = file;
        std::vector<RefLine> want = ref_split_lines(want_bytes);
        std::string got_bytes = file;
        ListCursor cursor;
        ListLine line;
        std::vector<RefLine> got;
        while (split_list_line(got_bytes, cursor, line))
            got.push_back({line.start, line.length, line.number});
        // The bytes are compared as well as the lines, since the division writes NULs into the
        // buffer that later steps rely on.
        ASSERT_EQ(shown(got_bytes), shown(want_bytes)) << shown(file);
        // Has to stop the test on a difference, because the loop below indexes both vectors by the
        // size of one.
        ASSERT_EQ(got.size(), want.size()) << shown(file);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, want[i].start) << shown(file) << " line " << i;
            EXPECT_EQ(got[i].length, want[i].length) << shown(file) << " line " << i;
            EXPECT_EQ(got[i].number, want[i].number) << shown(file) << " line " << i;
        }
    }
}

TEST(AddressDifferential, TrimAgreesWithReference) {
    Random r(12);
    const std::string_view bytes[] = {" ", " ", "a", "<", ">", "\t", "@"};
    for (std::size_t n = 0; n < testing::differential_cases(2000) * 5; ++n) {
        std::string text;
        std::size_t length = r.below(9);
        for (std::size_t i = 0; i < length; ++i) text += r.of(bytes);
        std::string want = text;
        ref_trim(want.data());
        // The in-place trim leaves old bytes behind its new NUL; they are cut off before the
        // comparison.
        want.resize(std::strlen(want.c_str()));
        ASSERT_EQ(trim_address_text(text), want) << "\"" << shown(text) << "\"";
    }
}

TEST(AddressDifferential, MatchAgreesWithReference) {
    Random r(13);
    for (std::size_t n = 0; n < testing::differential_cases(2000) * 20; ++n) {
        std::string line = random_address_line(r);
        std::string sender = random_sender(r);
        if (r.below(20) == 0) sender.insert(r.below(sender.size() + 1), 1, '\0');
        // A line as the stage hands it on: cut short by a NUL now and then.
        std::string got_line = line;
        // Overwrites a byte instead of inserting one, as the marker cut does, so that the length
        // still covers text beyond the NUL.
        if (r.below(5) == 0 && !got_line.empty()) got_line[r.below(got_line.size())] = '\0';
        // The reference relies on strlen and needs zero bytes behind the line, while the
        // production function gets the exact span. The padding is taken off again before the two
        // buffers are compared.
        std::string want_line = got_line + std::string(8, '\0');
        std::int32_t want = ref_match(sender, want_line.data(), got_line.size());
        want_line.resize(got_line.size());
        std::int32_t got = match_address_line(sender, std::span<char>(got_line));
        ASSERT_EQ(got, want) << "line \"" << shown(line) << "\" as \"" << shown(want_line)
                             << "\" sender \"" << shown(sender) << "\"";
        ASSERT_EQ(shown(got_line), shown(want_line)) << "line \"" << shown(line) << "\"";
    }
}

// A failed ASSERT leaves only this helper, not the test that called it, so the caller carries on
// with its next step.
void expect_same_stage(const Production& got, const RefStage& want, const std::string& what) {
    ASSERT_EQ(got.result.kind, want.kind) << what;
    ASSERT_EQ(got.result.outcome, want.outcome) << what;
    ASSERT_EQ(got.result.verdict_text, want.verdict_text) << what;
    ASSERT_EQ(got.context.total_score, want.total_score) << what;
    ASSERT_EQ(got.context.verdict_logged, want.verdict_logged) << what;
    ASSERT_EQ(got.context.markers.key_marker, want.markers.key_marker) << what;
    ASSERT_EQ(got.context.markers.no_loop_marker, want.markers.no_loop_marker) << what;
    ASSERT_EQ(got.context.markers.white_key, want.markers.white_key) << what;
    // Without a key marker the entry key is not used by the key check, so a difference there does
    // not count.
    if (want.markers.key_marker) {
        ASSERT_EQ(shown_optional(got.context.markers.entry_key),
                  shown_optional(want.markers.entry_key))
            << what;
    }
    ASSERT_EQ(shown(got.filter_log), shown(want.filter_log)) << what;
    ASSERT_EQ(shown(got.error_log), shown(want.error_log)) << what;
}

StageInput random_stage_input(Random& r) {
    StageInput in;
    in.file = random_address_file(r);
    // Half of the cases use an address that many of the listed forms match, so that scores and
    // decisions occur often enough.
    in.sender = r.below(2) == 0 ? std::string("s@x.org") : random_sender(r);
    if (r.below(40) == 0) in.sender.reset();
    // Values up to 2 show that any non-zero value counts as self-addressed; with the next line,
    // two thirds of the cases end up with 0.
    in.self_addressed = static_cast<std::int32_t>(r.below(3));
    if (r.below(2) == 0) in.self_addressed = 0;
    in.refuse_self_adressing = r.below(3) == 0 ? 1 : 0;
    // 10, 9 and 5 lie at and around the common scores and test the edge between stopping and
    // rejecting. -30 is below every start total, so those runs are rejected unread.
    const std::int32_t triggers[] = {99, 99, 99, 10, 9, 5, 0, -30};
    in.trigger = triggers[r.below(std::size(triggers))];
    const std::int32_t totals[] = {0, 0, 0, 0, 0, 5, 10, 99, 100, -5};
    in.total_score = totals[r.below(std::size(totals))];
    in.log = r.below(6) == 0 ? 0 : 1;
    return in;
}

// The length 9 keeps the NUL inside "pass\0word": this is what the key "pass:word" looks like
// after the match has overwritten its ":".
const std::string_view body_words[] = {
    "pass:word", std::string_view("pass\0word", 9),
    "k1",        "key1",
    "KEY1",      "ke",
    "y1",        "\r\n",
    "\r",        "\n",
    "=",         "=\r\n",
    "<br>",      "<BR>",
    "<bR",       ">",
    "<",         "b",
    "r",         " ",
    "x",         "<b",
    "r>",        "==",
    "\r\n\r\n",
};
// "y1k" appears only across two neighbouring words, while "=" and "<br>" are keys that the
// cleaning itself can remove.
const std::string_view key_table[] = {"key1", "k1", "", "ke", "<br>", "=", "y1k"};

std::string random_body(Random& r) {
    std::string body;
    std::size_t parts = r.below(12);
    for (std::size_t i = 0; i < parts; ++i) body += r.of(body_words);
    // A run of 500 to 519 bytes puts the following words on both sides of the 512-byte limit.
    if (r.below(8) == 0) body.insert(0, std::string(500 + r.below(20), 'p'));
    return body;
}

TEST(AddressDifferential, KeySearchAgreesWithReference) {
    Random r(15);
    for (std::size_t n = 0; n < testing::differential_cases(2000) * 20; ++n) {
        std::string window = random_body(r);
        std::string_view key = r.of(key_table);
        // Both searches get the window that the production code cut. The limit itself is compared
        // in the key check test, where the reference cuts on its own.
        std::string_view shown_window = key_window(window);
        ASSERT_EQ(key_search(shown_window, key), ref_key_search(shown_window, key))
            << "window \"" << shown(shown_window) << "\" key \"" << key << "\"";
    }
}

TEST(AddressDifferential, KeyCheckAgreesWithReference) {
    Random r(16);
    // The third header contains a key, which must not be found there because the window starts at
    // body_start.
    const std::string_view headers[] = {"Subject: x\r\n\r\n", "", "key1\r\n\r\n"};
    for (std::size_t n = 0; n < testing::differential_cases(2000) * 5; ++n) {
        KeyInput in;
        in.markers.key_marker = r.below(5) != 0;
        in.markers.no_loop_marker = r.below(2) == 0;
        in.markers.white_key = r.below(2) == 0;
        if (r.below(6) != 0) in.markers.entry_key = std::string(r.of(key_table));
        std::string_view header = r.of(headers);
        in.message = std::string(header) + random_body(r);
        // Now and then the body starts 3 bytes late, which with a short body lies beyond the end
        // of the message.
        in.body_start = static_cast<std::int64_t>(header.size() + (r.below(8) == 0 ? 3 : 0));
        in.message_length = static_cast<std::int32_t>(in.message.size());
        if (r.below(6) == 0)
            in.message_length -= static_cast<std::int32_t>(r.below(in.message.size() + 1));
        in.sender = random_sender(r);
        if (r.below(30) == 0) in.sender.reset();
        in.check_relations = r.below(2) == 0 ? 1 : 0;
        in.bypassed_count = static_cast<std::int32_t>(r.below(3));

        RunContext context;
        context.markers.key_marker = in.markers.key_marker;
        context.markers.no_loop_marker = in.markers.no_loop_marker;
        context.markers.white_key = in.markers.white_key;
        context.markers.entry_key = in.markers.entry_key;
        context.message.buffer = in.message;
        context.message.message_length = in.message_length;
        context.facts.body_start = in.body_start;
        context.envelope.sender = in.sender;
        context.settings.check_relations = in.check_relations;
        context.bypassed_count = in.bypassed_count;
        context.settings.Log = 1;
        context.logs.log = false;  // the verdict texts are written by finish_run
        StageResult got = key_check_stage(context);
        StageResult want = ref_key_check(in);
        std::string what =
            "message \"" + shown(in.message) + "\" body_start " + std::to_string(in.body_start) +
            " length " + std::to_string(in.message_length) + " key " +
            shown_optional(in.markers.entry_key) + " markers " +
            std::to_string(in.markers.key_marker) + std::to_string(in.markers.no_loop_marker) +
            std::to_string(in.markers.white_key);
        ASSERT_EQ(got.kind, want.kind) << what;
        ASSERT_EQ(got.outcome, want.outcome) << what;
        ASSERT_EQ(got.verdict_text, want.verdict_text) << what;
    }
}

// The lines and senders of the address list's own examples, each line
// alone in a file and all of them in one, for every combination of
// self-addressing and `refuse_self_adressing`.
TEST(AddressDifferential, HandMadeLinesAgreeWithReference) {
    const std::string_view lines[] = {
        "10:<x@y.z>",
        "10:x@y.z",
        "10:@y.z>",
        "10:!y.z>",
        "10:@y.z",
        "10:!y.z",
        "-20:<x@y.z>",
        "-1:<x@y.z>",
        "abc",
        "0:<x@y.z>",
        "10:",
        "10:x",
        "",
        "10:<x@y.z /NL",
        "10:<x@y.z> /NL",
        "10:<x@y.z> /NL /KEY \"Key1\"",
        "10:<x@y.z> /KEY \"key1\" /NL",
        "10:<x@y.z\t/NL",
        "10:<x@y.z>\t/NL /WKEY \"k1\"",
        "10:<x@y.z> /nl /key \"k1\"",
        "10:<x@y.z> /WKEY \"k1\" trailing",
        "10:<x@y.z> /WKEY \"\"",
        "10:<x@y.z> /WKEY \"open",
        "10 /WKEY \"pass:word\"",
        "/WKEY \"k1\"",
        "10:\t/x@y.z>",
        "10:<\t/x@y.z>",
        "10:  <  x@y.z>",
        "10: @y.z>",
        "10:<<x@y.z>",
    };
    const std::string_view senders[] = {"x@y.z", "X@Y.Z",   "user@example.com", "ax@y.z",
                                        "x@y",   "x@w.y.z", "x@wy.z",           "y.z",
                                        "",      "<x@y.z>"};
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string all;
    // In the combined file the scan ends at the first line that scores, so this file tests the
    // order of lines and their numbers, which the one-line files cannot.
    for (std::string_view line : lines) all += std::string(line) + "\r\n";
    for (std::string_view sender : senders) {
        for (std::string_view line : lines) {
            // Both matchers write into their line, so each gets a fresh copy for every sender.
            std::string got_line(line);
            std::string want_line = got_line + std::string(8, '\0');
            std::int32_t want = ref_match(sender, want_line.data(), line.size());
            ASSERT_EQ(match_address_line(sender, std::span<char>(got_line)), want)
                << "line \"" << shown(line) << "\" sender " << sender;
        }
        for (std::int32_t self = 0; self < 2; ++self) {
            for (std::int32_t refuse = 0; refuse < 2; ++refuse) {
                std::vector<std::string> files = {all};
                for (std::string_view line : lines) files.push_back(std::string(line) + "\r\n");
                for (const std::string& file : files) {
                    // Trigger 99 with a start total of 0 lies above every score in the table, so
                    // rejections here come from the loop rule and not from the total.
                    StageInput in{file, std::string(sender), self, refuse, 99, 0, 1};
                    expect_same_stage(run_address_stage(dir, in), ref_address_stage(in),
                                      describe(in));
                }
            }
        }
    }
}

// The address stage on a context, and the key check after it with the
// markers that the stage handed on: both logs, the total, the markers and
// the verdicts.
TEST(AddressDifferential, StageAndKeyCheckAgreeWithReference) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    Random r(14);
    const std::string header = "Subject: x\r\n\r\n";
    for (std::size_t n = 0; n < testing::differential_cases(2000); ++n) {
        StageInput in = random_stage_input(r);
        Production got = run_address_stage(dir, in);
        RefStage want = ref_address_stage(in);
        std::string what = describe(in);
        expect_same_stage(got, want, what);
        // A finished run has no key check after it, so only cases that go on reach the second
        // half.
        if (got.result.ends_run()) continue;

        KeyInput key;
        // The reference continues with its own markers, while got.context keeps those left by the
        // production stage, so the handover between the two stages is tested too.
        key.markers = want.markers;
        key.message = header + random_body(r);
        key.body_start = static_cast<std::int64_t>(header.size());
        key.message_length = static_cast<std::int32_t>(key.message.size());
        key.sender = in.sender;
        key.check_relations = static_cast<std::int32_t>(r.below(2));
        key.bypassed_count = static_cast<std::int32_t>(r.below(2));
        // The message is set only now: the address stage was run without one, and the key check
        // reads the body from the same context.
        got.context.message.buffer = key.message;
        got.context.message.message_length = key.message_length;
        got.context.facts.body_start = key.body_start;
        got.context.settings.check_relations = key.check_relations;
        got.context.bypassed_count = key.bypassed_count;
        StageResult got_check = key_check_stage(got.context);
        StageResult want_check = ref_key_check(key);
        what += " body \"" + shown(key.message) + "\"";
        ASSERT_EQ(got_check.kind, want_check.kind) << what;
        ASSERT_EQ(got_check.outcome, want_check.outcome) << what;
        ASSERT_EQ(got_check.verdict_text, want_check.verdict_text) << what;
    }
}

}  // namespace
}  // namespace vorlix
