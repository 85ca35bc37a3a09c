// The index file of a long address list: when a run may use it, and that
// every other index (not trusted, damaged, of a list that changed since)
// leaves the run as the text gives it. Whole runs in this process, with
// and without a cache, on a list of 10,000 lines with one that fits the
// sender. A forged index, made of the same list with that line changed,
// would hide it: a run that used one would keep the message. A run
// without a cache leaves the index file to a builder process that it does
// not wait for; the runs here wait for it where they look at the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "lists/list_cache.h"
#include "lists/list_index.h"
#include "platform/fd.h"
#include "run/effects.h"
#include "run/run.h"

namespace vorlix {
namespace {

using testing::file_bytes;

constexpr std::size_t matching_line = 5000;

std::string list_with(std::string_view matching) {
    std::string list;
    for (std::size_t i = 1; i <= 10000; ++i) {
        list += i == matching_line ? std::string(matching)
                                   : "10:<user" + std::to_string(100000 + i) + "@example.com>";
        list += "\r\n";
    }
    return list;
}

const std::string text_list = list_with("50:<alice@example.org>");
const std::string hiding_list = list_with("50:<bobby@example.org>");

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether `done` holds within 30 seconds, looked at every 10 ms.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Where a builder held by hold_builder writes its process id, and the
// file whose lock it waits for.
std::string held_builder_pid_file;
std::string builder_gate;

// A builder's hook: it names itself, then waits until the test lets go
// of the gate.
void hold_builder() {
    const std::string pid = std::to_string(::getpid());
    write_file(held_builder_pid_file + ".new", pid);
    std::filesystem::rename(held_builder_pid_file + ".new", held_builder_pid_file);
    platform::Fd gate(::open(builder_gate.c_str(), O_RDONLY | O_CLOEXEC));
    ::flock(gate.get(), LOCK_SH);
}

class ListIndexFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlix-list-index-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/bin");
        std::filesystem::create_directories(root_ + "/state");
        write_file(root_ + "/bin/vorlix.ini", testing::default_settings({{"Trigger_Value", "99"}}));
        write_file(root_ + "/names",
                   "[10.0.0.1]\r\nhelo\r\n<alice@example.org>\r\n\r\nr@y.org\r\n");
        write_file(root_ + "/message",
                   "From: <alice@example.org>\r\nSubject: Minutes of the meeting\r\n\r\nbody\r\n");
        write_list(text_list);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The list, and a wait until it may be indexed (a list changed within
    // the last second is scanned as text).
    void write_list(std::string_view bytes) {
        write_file(list(), bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    std::string list() const { return root_ + "/bin/adress"; }
    std::string index() const { return root_ + "/state/.vorlix-index-adress"; }

    FileIdentity list_identity() const {
        struct stat st {};
        EXPECT_EQ(::stat(list().c_str(), &st), 0);
        return FileIdentity::of(st);
    }
    // The index of `bytes` as if it were made of the list file as it is.
    std::string index_of(const std::string& bytes) const {
        std::optional<IndexImage> image =
            build_list_index({bytes, -1, bytes.size()}, ListKind::address, list_identity());
        EXPECT_TRUE(image.has_value());
        return image ? std::string(image->view()) : std::string();
    }
    void plant_index(const std::string& image, mode_t mode) const {
        std::filesystem::remove(index());
        write_file(index(), image);
        ::chmod(index().c_str(), mode);
    }

    // Whether another process holds the build lock on the list.
    bool list_locked() const {
        platform::Fd fd(::open(list().c_str(), O_RDONLY | O_CLOEXEC));
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
        ::flock(fd.get(), LOCK_UN);
        return false;
    }

    // One run, and a wait for the builder it may have started: the lock
    // is held from the run's look until the builder is done.
    std::string run(ListCache* cache = nullptr) const {
        std::string result = run_alone(cache);
        EXPECT_TRUE(eventually([this] { return !list_locked(); })) << "a builder never ended";
        return result;
    }
    // The exit code and the filter log of one run.
    std::string run_alone(ListCache* cache = nullptr) const {
        std::filesystem::remove(root_ + "/state/vorlix.log");
        RunPlaces places{root_ + "/bin/", root_ + "/state", cache};
        int code = run_filter({root_ + "/names", root_ + "/message"}, places, real_effects());
        std::string log = testing::mask_times(file_bytes(root_ + "/state/vorlix.log"));
        return std::to_string(code) + "\n" + log.substr(log.find("Mail From"));
    }

    std::string root_;
};

TEST_F(ListIndexFile, AnIndexOfItsOwnIsUsedAndAForeignOneNever) {
    const std::string want = run();
    ASSERT_NE(want.find("AScore : 50, alice@example.org"), std::string::npos) << want;
    EXPECT_EQ(file_bytes(index()), index_of(text_list)) << "the first run leaves the index";
    EXPECT_EQ(run(), want) << "through the index";

    // The forged index is used when it is trusted: it keeps the message.
    const std::string forged = index_of(hiding_list);
    plant_index(forged, 0600);
    const std::string hidden = run();
    EXPECT_NE(hidden, want);

    for (mode_t mode : {0620, 0602, 0666}) {
        plant_index(forged, mode);
        EXPECT_EQ(run(), want) << "mode " << std::oct << mode;
        EXPECT_EQ(file_bytes(index()), index_of(text_list)) << "rebuilt, mode " << mode;
    }
    // Reached through a symbolic link, it is not the run's own file.
    std::filesystem::remove(index());
    write_file(root_ + "/elsewhere", forged);
    ::chmod((root_ + "/elsewhere").c_str(), 0600);
    std::filesystem::create_symlink(root_ + "/elsewhere", index());
    EXPECT_EQ(run(), want) << "through a link";
    EXPECT_FALSE(std::filesystem::is_symlink(index()));
}

TEST_F(ListIndexFile, WhileAnotherRunBuildsTheIndexTheTextIsScanned) {
    const std::string want = run();
    std::filesystem::remove(index());
    platform::Fd builder(::open(list().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(builder.get(), LOCK_EX), 0);
    EXPECT_EQ(run_alone(), want);
    EXPECT_FALSE(std::filesystem::exists(index()));
    ASSERT_EQ(::flock(builder.get(), LOCK_UN), 0);
    EXPECT_EQ(run(), want);
    EXPECT_EQ(file_bytes(index()), index_of(text_list));
}

TEST_F(ListIndexFile, TheRunDoesNotWaitForTheBuilderAndAKilledOneLeavesNone) {
    held_builder_pid_file = root_ + "/builder-pid";
    builder_gate = root_ + "/gate";
    write_file(builder_gate, "");
    platform::Fd gate(::open(builder_gate.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(gate.get(), LOCK_EX), 0);
    index_builder_started = hold_builder;
    const std::string want = run_alone();
    ASSERT_NE(want.find("AScore : 50, alice@example.org"), std::string::npos) << want;
    // The run has given its answer while its builder is held at work,
    // out of the run's process group and session.
    ASSERT_TRUE(eventually([] { return std::filesystem::exists(held_builder_pid_file); }));
    const pid_t builder = std::stoi(file_bytes(held_builder_pid_file));
    EXPECT_NE(::getsid(builder), ::getsid(0));
    EXPECT_NE(::getpgid(builder), ::getpgrp());
    EXPECT_TRUE(list_locked());
    EXPECT_FALSE(std::filesystem::exists(index()));
    EXPECT_EQ(run_alone(), want) << "a run while the builder is at work";

    // Killed, it leaves no index and no lock; the next run starts another.
    ASSERT_EQ(::kill(builder, SIGKILL), 0);
    EXPECT_TRUE(eventually([this] { return !list_locked(); }));
    EXPECT_FALSE(std::filesystem::exists(index()));
    index_builder_started = nullptr;
    ASSERT_EQ(::flock(gate.get(), LOCK_UN), 0);
    EXPECT_EQ(run(), want);
    EXPECT_EQ(file_bytes(index()), index_of(text_list));
    EXPECT_EQ(run(), want) << "through the index";
}

TEST_F(ListIndexFile, ACacheKeepsTheIndexOfAShortListInMemoryOnly) {
    const std::string short_list = "10:<bob@example.org>\r\n50:<alice@example.org>\r\n";
    write_list(short_list);
    const std::string want = run();
    ASSERT_NE(want.find("AScore : 50"), std::string::npos) << want;
    ListCache cache;
    EXPECT_EQ(run(&cache), want);
    EXPECT_NE(cache.find(ListKind::address, list_identity()), nullptr);
    EXPECT_EQ(run(&cache), want);
    EXPECT_FALSE(std::filesystem::exists(index()));
    // A change is seen at once: the list is read as text until it is a
    // second old, then indexed again.
    write_file(list(), "10:<bob@example.org>\r\n");
    const std::string changed = run(&cache);
    EXPECT_EQ(changed.find("AScore"), std::string::npos) << changed;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(run(&cache), changed);
    EXPECT_NE(cache.find(ListKind::address, list_identity()), nullptr);
}

// The places of a byte of the index worth damaging: its head, the entry
// of the line that fits the sender and what lies around it, and a sample
// of the rest.
std::vector<std::size_t> places_to_damage(const std::string& image) {
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at < 256 && at < image.size(); ++at) places.push_back(at);
    // The entry of that line ends with its place in the list.
    const auto start = static_cast<std::uint32_t>(text_list.find("50:<alice"));
    const std::size_t found =
        image.rfind(std::string_view(reinterpret_cast<const char*>(&start), sizeof(start)));
    EXPECT_NE(found, std::string::npos);
    if (found != std::string::npos)
        for (std::size_t at = found - 48; at < found + 48 && at < image.size(); ++at)
            places.push_back(at);
    for (std::size_t at = 256; at < image.size(); at += 4001) places.push_back(at);
    return places;
}

TEST_F(ListIndexFile, ADamagedIndexIsNotUsed) {
    const std::string want = run();
    const std::string genuine = file_bytes(index());
    ASSERT_EQ(genuine, index_of(text_list));
    // A damaged byte is noticed where the run reads it; elsewhere it
    // changes nothing that the run looks at.
    for (std::size_t at : places_to_damage(genuine)) {
        std::string damaged = genuine;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        plant_index(damaged, 0600);
        ASSERT_EQ(run(), want) << "byte " << at;
        if (at < 256) continue;
        // A cache checks the whole index as it takes it in: a damaged
        // bucket anywhere, read by the run or not, has it rebuilt.
        plant_index(damaged, 0600);
        ListCache cache;
        ASSERT_EQ(run(&cache), want) << "byte " << at << ", with a cache";
        EXPECT_EQ(file_bytes(index()), genuine) << "rebuilt, byte " << at;
    }
    plant_index(genuine, 0600);
    ASSERT_EQ(run(), want);
    // Cut short, and grown.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{40}, genuine.size() / 2, genuine.size() - 1}) {
        plant_index(genuine.substr(0, length), 0600);
        EXPECT_EQ(run(), want) << "cut to " << length;
        EXPECT_EQ(file_bytes(index()), genuine) << "rebuilt after a cut to " << length;
    }
    plant_index(genuine + "x", 0600);
    EXPECT_EQ(run(), want) << "grown";
}

TEST_F(ListIndexFile, AListThatChangedIsReadAgain) {
    ListCache cache;
    const std::string want = run(&cache);
    ASSERT_EQ(run(&cache), want);
    ASSERT_EQ(run(), want);
    // The same bytes elsewhere in the file, its size and modification
    // time kept: only the change time tells.
    struct stat before {};
    ASSERT_EQ(::stat(list().c_str(), &before), 0);
    {
        std::fstream file(list(), std::ios::binary | std::ios::in | std::ios::out);
        file.write(hiding_list.data(), static_cast<std::streamsize>(hiding_list.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, list().c_str(), times, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string hidden = run(&cache);
    EXPECT_NE(hidden, want);
    EXPECT_EQ(run(), hidden) << "a run without the cache";
    EXPECT_EQ(file_bytes(index()), index_of(hiding_list));

    // Changed back within the last second: the text is read, through the
    // cache or not.
    write_file(list(), text_list);
    EXPECT_EQ(run(&cache), want);
    EXPECT_EQ(run(), want);
}

}  // namespace
}  // namespace vorlix
