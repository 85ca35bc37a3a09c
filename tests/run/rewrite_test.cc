// The rewrites of whole runs, the name file and the list-line cut: owner,
// group and permission bits kept, long names, the temporary files of
// killed runs cleared, and a directory that the run cannot write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace vorlix {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

const std::string head = "[10.0.0.1]\nH\n<sam@x.org>\n\n";
const std::string name_file = head + "r@a.b\n";  // LF: the rewrite shows as CR LF
const std::string message =
    "Received: x\r\nList-Id: <l>\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";
const std::string message_cut =
    "Received: x\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";
const std::vector<std::pair<std::string, std::string>> rewrite_both = {{"check_relations", "1"},
                                                                       {"remove_list_lines", "1"}};

struct Status {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Status&) const = default;
};

Status status(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

std::ostream& operator<<(std::ostream& out, const Status& s) {
    return out << s.uid << ":" << s.gid << " " << std::oct << s.mode << std::dec;
}

struct RewriteRun : ::testing::Test {
    Sandbox box;
    void SetUp() override {
        box.settings(default_settings(rewrite_both));
        box.write("work/nf", name_file);
        box.write("work/msg", message);
    }
    // The files of work/ other than the logs.
    std::vector<std::string> left() {
        std::vector<std::string> names;
        for (const std::string& name : box.files("work"))
            if (!name.starts_with("vorlix")) names.push_back(name);
        return names;
    }
};

TEST_F(RewriteRun, OwnerGroupAndModeAreKept) {
    const bool root = ::geteuid() == 0;
    // As root the files get an owner and a group of their own, which the
    // new files must carry too.
    const uid_t uid = root ? 12345 : ::geteuid();
    const gid_t gid = root ? 23456 : ::getegid();
    const std::string nf = box.work() + "/nf", msg = box.work() + "/msg";
    ASSERT_EQ(::chown(nf.c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(msg.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(nf.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(msg.c_str(), 0604), 0);
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 1);
    EXPECT_EQ(box.read("work/nf"), crlf(name_file));
    EXPECT_EQ(box.read("work/msg"), message_cut);
    EXPECT_EQ(status(nf), (Status{uid, gid, 0640}));
    EXPECT_EQ(status(msg), (Status{uid, gid, 0604}));
    EXPECT_EQ(left(), (std::vector<std::string>{"msg", "nf"}));
}

TEST_F(RewriteRun, LongNamesAreRewrittenLikeAnyOther) {
    const std::string nf(250, 'n'), msg(250, 'm');
    box.write("work/" + nf, name_file);
    box.write("work/" + msg, message);
    EXPECT_EQ(box.run({nf, msg}).exit_code, 1);
    EXPECT_EQ(box.read("work/" + nf), crlf(name_file));
    EXPECT_EQ(box.read("work/" + msg), message_cut);
    EXPECT_FALSE(box.exists("work/vorlix_error.log"));
    EXPECT_EQ(left(), (std::vector<std::string>{msg, "msg", "nf", nf}));
}

TEST_F(RewriteRun, TemporaryFilesOfKilledRunsAreCleared) {
    // A temporary file unchanged for an hour is a killed run's; one from
    // now may be a run at work, and other names are never touched.
    box.write("work/.vorlix-tmp-Ab12Cd", "stale");
    box.write("work/.vorlix-tmp-Ef34Gh", "at work");
    box.write("work/.vorlix-tmp-long-name", "not ours");
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".vorlix-tmp-Ab12Cd", ".vorlix-tmp-long-name"})
        fs::last_write_time(box.work() + "/" + name, hour_ago);
    EXPECT_EQ(box.run({"nf", "msg"}).exit_code, 1);
    EXPECT_EQ(left(), (std::vector<std::string>{".vorlix-tmp-Ef34Gh", ".vorlix-tmp-long-name",
                                                "msg", "nf"}));
}

TEST_F(RewriteRun, ADirectoryThatCannotBeWritten) {
    // An unprivileged run may read its files but not write their
    // directory; its logs go to a directory that it may write.
    box.write("logs/.keep", "");
    fs::permissions(box.root() + "/logs", fs::perms::all);
    for (const char* file : {"bin/vorlix.ini", "work/nf", "work/msg"})
        fs::permissions(box.root() + "/" + file,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(box.work(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    testing::RunOptions options;
    options.unprivileged = true;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        int exit_code;
        std::string errors;  // "<missing>" for none
    } cases[] = {
        {"the name file: fail open", rewrite_both, 0, "<TIME>\n rewrite_name_file 13 \n"},
        {"the name file, Log_errors 0",
         {{"check_relations", "1"}, {"Log_errors", "0"}},
         0,
         "<missing>"},
        {"the cut: fail open", {{"remove_list_lines", "1"}}, 0, "<TIME>\n open_message_file 13 \n"},
        {"the cut, Log_errors 0: the outcome's own code",
         {{"remove_list_lines", "1"}, {"Log_errors", "0"}, {"Trigger_Value", "-1"}},
         3,
         "<missing>"},
    };
    for (const Case& c : cases) {
        fs::remove(box.root() + "/logs/vorlix_error.log");
        auto settings = c.settings;
        settings.push_back({"Log_directory", box.root() + "/logs"});
        box.settings(default_settings(settings));
        EXPECT_EQ(box.run({"nf", "msg"}, options).exit_code, c.exit_code) << c.name;
        std::string errors = mask_times(box.read("logs/vorlix_error.log"));
        EXPECT_EQ(errors, c.errors == "<missing>" ? c.errors : crlf(c.errors)) << c.name;
        EXPECT_EQ(box.read("work/nf"), name_file) << c.name;
        EXPECT_EQ(box.read("work/msg"), message) << c.name;
        EXPECT_EQ(left(), (std::vector<std::string>{"msg", "nf"})) << c.name;
    }
}

}  // namespace
}  // namespace vorlix
