// Whole runs in this process on random lists, scanned once as text and
// three times through their index: built in the run, kept in a cache by
// the run before, and read from the index file by a fresh cache. Every
// list is indexed (a cache that indexes lists of any length), so each
// random case holds the index to the text: exit code and the exact bytes
// of both logs. Two more runs take every list for a long one, cut every
// 16 bytes: one builds its index from the file, chunk by chunk, and one
// divides it on several threads without an index.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "harness/random_inputs.h"
#include "lists/list_cache.h"
#include "lists/list_index.h"
#include "run/effects.h"
#include "run/run.h"

namespace vorlix {
namespace {

using testing::default_settings;
using testing::mask_times;
using testing::shown;

using testing::Random;

const std::string_view scores[] = {"10", "10", "-20", "-1", "0", "", "5", "+3", "abc", "60", " 7"};
const std::string_view addresses[] = {
    "<s@x.org>",     "@x.org>",  "!x.org>", "!org>", "<x@y.",    "@y.z>",    "!y.z>",      "<s@x",
    "<S@X.ORG>",     "<",        "@",       "x",     " @x.org>", " !x.org>", "<s @x.org>", "<user@",
    "@example.com>", "<s@x.org", "!X.ORG>", "<s@",   "@ORG>"};
const std::string_view markers[] = {" /NL", " /KEY \"k1\"", " /WKEY \"key1\"", "\t/NL",
                                    " /nl", "/KEY",         " \"k1\""};
const std::string_view operators[] = {"=", "U", "W", "B", "@", "!", "*", "w", "b", "q", " *"};
const std::string_view words[] = {"free", "FREE",    "Free", "ree",  "x.org", "y.z",  "spam",
                                  "a",    "ab",      "abc",  "abcd", "see",   " you", "http",
                                  "@x",   "s@x.org", "\xe4", "ff",   "org",   "Sam",  "o"};
const std::string_view line_ends[] = {"\r\n", "\r\n", "\r\n", "\r", "\n"};

std::string address_line(Random& r) {
    std::string line;
    if (r.below(10) != 0) line += std::string(r.of(scores)) + ":";
    line += r.of(addresses);
    if (r.below(3) == 0) line += r.of(addresses);
    if (r.below(4) == 0) line += r.of(markers);
    if (r.below(40) == 0) line.insert(r.below(line.size() + 1), 1, '\0');
    // Keys about as long as the longest that the index holds (255 bytes),
    // for a sender of 261.
    if (r.below(30) == 0) line = "10:<" + std::string(254 + r.below(4), 's') + ">";
    if (r.below(30) == 0) line = "10:@" + std::string(249 + r.below(4), 's') + "@x.org>";
    return line;
}

std::string pattern_line(Random& r) {
    std::string line;
    if (r.below(10) != 0) line += std::string(r.of(scores)) + ":";
    if (r.below(6) == 0) line += " ";
    line += r.of(operators);
    for (std::size_t i = r.below(3); i > 0; --i) line += r.of(words);
    if (r.below(6) == 0) line += "  ";
    if (r.below(40) == 0) line.insert(r.below(line.size() + 1), 1, '\0');
    return line;
}

std::string list_of(Random& r, std::string (*line)(Random&)) {
    std::string file;
    for (std::size_t i = r.below(40); i > 0; --i) file += line(r) + std::string(r.of(line_ends));
    if (r.below(4) == 0) file += line(r);  // a last line without a line end
    return file;
}

std::string text_of(Random& r, std::size_t parts) {
    const std::string_view extra[] = {
        "http://w.y.z/a ", "http://ab ", "x@y.z ", "s@x.org\r", " ", "\"", "http://spam.org/"};
    std::string text;
    for (std::size_t i = r.below(parts); i > 0; --i)
        text += r.below(3) == 0 ? r.of(extra) : r.of(words);
    return text;
}

struct Case {
    std::string settings;
    std::string lists[4];  // adress, from_name, subject, body
    std::string names;
    std::string message;
};

const char* const list_names[4] = {"adress", "from_name", "subject", "body"};

const std::string long_sender = std::string(255, 'S') + "@x.org";

Case random_case(Random& r) {
    Case c;
    const std::string_view triggers[] = {"99", "99", "10", "5", "0", "-5"};
    c.settings = default_settings({{"Trigger_Value", std::string(r.of(triggers))},
                                   {"Stop", r.below(2) == 0 ? "0" : "1"},
                                   {"Log", r.below(5) == 0 ? "0" : "1"},
                                   {"From_name", "1"},
                                   {"Subject", "1"},
                                   {"refuse_self_adressing", r.below(3) == 0 ? "1" : "0"},
                                   {"Body_Scan_Size", "0"}});
    c.lists[0] = list_of(r, address_line);
    for (int i = 1; i < 4; ++i) c.lists[i] = list_of(r, pattern_line);
    const std::string_view senders[] = {"s@x.org",  "S@X.ORG", "x@y.z", "user@example.com",
                                        "a@w.y.z",  "s@xorg",  "q@org", "s@x",
                                        long_sender};
    const std::string sender(r.of(senders));
    const std::string recipient = r.below(3) == 0 ? sender : "r@y.org";
    c.names = "[10.0.0.1]\r\nhelo\r\n<" + sender + ">\r\n\r\n" + recipient + "\r\n";
    c.message = "From: \"" + text_of(r, 4) + "\" <" + sender + ">\r\nSubject: " + text_of(r, 6) +
                "\r\n\r\n" + text_of(r, 30) + "\r\n";
    return c;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Outcome {
    int code = -1;
    std::string log;
    std::string errors;
};

Outcome run_in(const std::string& dir, const std::string& work, ListCache* cache) {
    std::filesystem::remove(work + "/vorlix.log");
    std::filesystem::remove(work + "/vorlix_error.log");
    RunPlaces places{dir + "/bin/", work, cache};
    Outcome out;
    out.code = run_filter({dir + "/names", dir + "/message"}, places, real_effects());
    out.log = mask_times(testing::file_bytes(work + "/vorlix.log"));
    out.errors = mask_times(testing::file_bytes(work + "/vorlix_error.log"));
    return out;
}

void expect_same(const Outcome& got, const Outcome& want, const std::string& what) {
    EXPECT_EQ(got.code, want.code) << what;
    EXPECT_EQ(got.log, want.log) << what;
    EXPECT_EQ(got.errors, want.errors) << what;
}

std::string describe(const Case& c) {
    std::string text = "message \"" + shown(c.message) + "\" names \"" + shown(c.names) + "\"";
    for (int i = 0; i < 4; ++i)
        text += std::string(" ") + list_names[i] + " \"" + shown(c.lists[i]) + "\"";
    return text;
}

// Every list indexed and its index written, every text looked up.
constexpr ListCache::Reach every_list{1, 1, true};
// The same, every list taken for a long one and cut every 16 bytes.
constexpr ListCache::Reach every_list_in_chunks{1, 1, true, 1, 16};
// No list indexed, every list divided in chunks.
constexpr ListCache::Reach no_index_in_chunks{UINT64_MAX, UINT64_MAX, false, 1, 16};

TEST(ListIndexDifferential, TheIndexGivesTheRunsOfTheText) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-index-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    Random r(20);
    const std::size_t count = testing::differential_cases(400);
    std::vector<Case> cases;
    for (std::size_t n = 0; n < count; ++n) {
        Case c = random_case(r);
        const std::string dir = root + "/" + std::to_string(n);
        for (const char* sub : {"/bin", "/text", "/index", "/chunks", "/divided"})
            std::filesystem::create_directories(dir + sub);
        write_file(dir + "/bin/vorlix.ini", c.settings);
        for (int i = 0; i < 4; ++i) {
            write_file(dir + "/bin/" + list_names[i], c.lists[i]);
        }
        write_file(dir + "/names", c.names);
        write_file(dir + "/message", c.message);
        cases.push_back(std::move(c));
    }
    // An index is kept only for a list that has not changed for a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    bool indexed[4] = {};
    for (std::size_t n = 0; n < count; ++n) {
        const std::string dir = root + "/" + std::to_string(n);
        const std::string what = describe(cases[n]);
        const Outcome want = run_in(dir, dir + "/text", nullptr);
        ListCache cache(every_list);
        expect_same(run_in(dir, dir + "/index", &cache), want, "built: " + what);
        // A list is indexed when its stage reads it: not every run gets
        // to every list.
        for (int i = 0; i < 4; ++i)
            if (std::filesystem::exists(dir + "/index/.vorlix-index-" + list_names[i]))
                indexed[i] = true;
        expect_same(run_in(dir, dir + "/index", &cache), want, "kept: " + what);
        ListCache fresh(every_list);
        expect_same(run_in(dir, dir + "/index", &fresh), want, "read: " + what);
        ListCache chunks(every_list_in_chunks);
        expect_same(run_in(dir, dir + "/chunks", &chunks), want, "built in chunks: " + what);
        ListCache divided(no_index_in_chunks);
        expect_same(run_in(dir, dir + "/divided", &divided), want, "divided: " + what);
        if (::testing::Test::HasFailure()) break;
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(indexed[i]) << "no run indexed " << list_names[i];
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vorlix
