// The milter's spool files serve message after message: a pair comes back
// with the next message's bytes only, a pair that went missing is
// replaced, and the spool empties once the pairs are left unused.
#include "adapter/spool_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "harness/harness.h"
#include "platform/fd.h"
#include "platform/platform.h"

namespace vorlix::adapter {
namespace {

using namespace std::chrono_literals;

// Writes a message's bytes into the job as the milter does, cut after them.
void fill(const SpoolJob& job, const std::string& names, const std::string& message) {
    ASSERT_TRUE(platform::write_all(job.names.get(), names));
    ASSERT_TRUE(platform::write_all(job.message.get(), message));
    ASSERT_EQ(cut_spool_file(job.names.get(), names.size()), 0);
    ASSERT_EQ(cut_spool_file(job.message.get(), message.size()), 0);
}

std::string relative(const vorlix::testing::Sandbox& box, const std::string& path) {
    return path.substr(box.root().size() + 1);
}

TEST(SpoolPool, APairServesTheNextMessageWithItsBytesOnly) {
    vorlix::testing::Sandbox box;
    ::mkdir((box.root() + "/spool").c_str(), 0700);
    SpoolPool pool(box.root() + "/spool", false);
    int error = 0;
    auto first = pool.take(error);
    ASSERT_TRUE(first) << error;
    std::string names = first->name_file, message = first->message_file;
    fill(*first, "a long first name file\r\n", "a long first message\r\n");
    pool.give_back(std::move(*first));

    auto second = pool.take(error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->name_file, names);
    EXPECT_EQ(second->message_file, message);
    fill(*second, "short\r\n", "x\r\n");
    EXPECT_EQ(box.read(relative(box, names)), "short\r\n");
    EXPECT_EQ(box.read(relative(box, message)), "x\r\n");
    pool.give_back(std::move(*second));
    EXPECT_EQ(box.files("spool").size(), 2u);
    pool.remove_idle(1h);
    EXPECT_EQ(box.files("spool").size(), 2u) << "a pair given back just now stays";
    pool.remove_idle(0s);
    EXPECT_TRUE(box.files("spool").empty());
}

// The filter may replace or remove a spool file: a pair that cannot be
// reopened whole is removed and a new one made.
TEST(SpoolPool, APairThatLostAFileIsReplaced) {
    vorlix::testing::Sandbox box;
    ::mkdir((box.root() + "/spool").c_str(), 0700);
    SpoolPool pool(box.root() + "/spool", false);
    int error = 0;
    auto first = pool.take(error);
    ASSERT_TRUE(first) << error;
    std::string names = first->name_file;
    platform::delete_file(first->message_file);
    pool.give_back(std::move(*first));
    auto second = pool.take(error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(second->name_file, names);
    EXPECT_FALSE(box.exists(relative(box, names)));
    EXPECT_EQ(box.files("spool").size(), 2u);
}

// With --keep-spool every message keeps files of its own.
TEST(SpoolPool, KeptFilesAreNeverReused) {
    vorlix::testing::Sandbox box;
    ::mkdir((box.root() + "/spool").c_str(), 0700);
    SpoolPool pool(box.root() + "/spool", true);
    int error = 0;
    auto first = pool.take(error);
    ASSERT_TRUE(first) << error;
    std::string names = first->name_file;
    pool.give_back(std::move(*first));
    auto second = pool.take(error);
    ASSERT_TRUE(second) << error;
    EXPECT_NE(second->name_file, names);
    pool.remove_idle(0s);
    EXPECT_EQ(box.files("spool").size(), 4u);
}

}  // namespace
}  // namespace vorlix::adapter
