// The platform layer: reads with their failing step, text-mode writes, the
// crash-safe replace, byte copies and the time text.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "platform/locked_file.h"
#include "platform/process.h"
#include "platform/replace_file.h"

namespace vorlix::platform {
namespace {

namespace fs = std::filesystem;

// The destructor removes the directory with everything in it. A copy would hold the same path and
// remove it early, so hand this object on by reference.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vorlix-platform-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable array ending in
        // NUL; the range of the string leaves the NUL out, hence the push_back.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path = ::mkdtemp(name.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string at(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(ReadFile, StepsAndErrors) {
    TempDir dir;
    dir.write("file", std::string("ab\0\r\ncd", 7));
    dir.write("empty", "");
    fs::create_directory(dir.at("dir"));
    ::mkfifo(dir.at("fifo").c_str(), 0600);
    // Each row names the step that must fail and its errno. The bytes obey the limit while the
    // length is the file's own: limit 3 on the 7-byte file gives 3 bytes and length 7. After a
    // failure the bytes are empty and the length is 0.
    struct Row {
        const char* name;
        std::string path;
        std::uint64_t limit;
        ReadStep failed;
        int error;
        std::string bytes;
        std::uint64_t length;
    } rows[] = {
        {"whole file, bytes as they are", "file", UINT64_MAX, ReadStep::ok, 0,
         std::string("ab\0\r\ncd", 7), 7},
        {"at most the limit, the length in full", "file", 3, ReadStep::ok, 0,
         std::string("ab\0", 3), 7},
        {"empty file", "empty", UINT64_MAX, ReadStep::ok, 0, "", 0},
        {"missing file fails at the open", "missing", UINT64_MAX, ReadStep::open, ENOENT, "", 0},
        {"a directory fails at the open", "dir", UINT64_MAX, ReadStep::open, EISDIR, "", 0},
        {"a FIFO fails at the length, without blocking", "fifo", UINT64_MAX, ReadStep::size, ESPIPE,
         "", 0},
    };
    for (const Row& row : rows) {
        FileRead got = read_file(dir.at(row.path), row.limit);
        EXPECT_EQ(got.failed, row.failed) << row.name;
        EXPECT_EQ(got.error, row.error) << row.name;
        EXPECT_EQ(got.bytes, row.bytes) << row.name;
        EXPECT_EQ(got.length, row.length) << row.name;
    }
}

TEST(ReadFile, AFileLargerThanMemoryIsAFailedAllocation) {
    // A sparse file larger than the machine's memory: refused before any
    // buffer is filled, so the run fails open instead of being killed; a
    // limit keeps the read within the examined part.
    TempDir dir;
    // Physical pages times page size, plus 1 MiB, exceeds the memory of whichever machine runs
    // this. With 2097152 pages of 4096 bytes it is 8 GiB plus 1 MiB.
    const std::uint64_t size = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) +
                               (1u << 20);
    dir.write("huge", "");
    ASSERT_EQ(::truncate(dir.at("huge").c_str(), static_cast<off_t>(size)), 0);
    FileRead whole = read_file(dir.at("huge"));
    EXPECT_EQ(whole.failed, ReadStep::buffer);
    EXPECT_EQ(whole.error, ENOMEM);
    FileRead part = read_file(dir.at("huge"), 4096 + 8);
    EXPECT_EQ(part.failed, ReadStep::ok);
    EXPECT_EQ(part.bytes, std::string(4096 + 8, '\0'));
    EXPECT_EQ(part.length, size);
}

// A mapped file gives what a read gives, step for step, and after the
// bytes of a whole file at least read_slack zero bytes, whatever the
// file's length against the page size; writes stay in the process.
TEST(MapFile, AgreesWithReadFile) {
    TempDir dir;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    dir.write("file", std::string("ab\0\r\ncd", 7));
    dir.write("empty", "");
    for (std::size_t size : {page - read_slack, page - 1, page, page + 1, 3 * page})
        dir.write("size" + std::to_string(size), std::string(size, 'x'));
    fs::create_directory(dir.at("dir"));
    ::mkfifo(dir.at("fifo").c_str(), 0600);
    const std::string huge = dir.at("huge");
    dir.write("huge", "");
    ASSERT_EQ(
        ::truncate(huge.c_str(),
                   static_cast<off_t>(static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * page +
                                      (1u << 20))),
        0);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path))
        for (std::uint64_t limit : {std::uint64_t{3}, std::uint64_t{page}, std::uint64_t{page + 8},
                                    std::uint64_t{UINT64_MAX}}) {
            const std::string path = entry.path().string();
            const std::string name = entry.path().filename().string() + " " + std::to_string(limit);
            FileRead read = read_file(path, limit);
            FileMap map = map_file(path, limit);
            ASSERT_EQ(map.failed, read.failed) << name;
            EXPECT_EQ(map.error, read.error) << name;
            EXPECT_EQ(map.length, read.length) << name;
            if (map.failed != ReadStep::ok) continue;
            const MappedBytes& bytes = map.bytes;
            ASSERT_GE(bytes.span(), bytes.size() + read_slack) << name;
            EXPECT_EQ(std::string(bytes.data(), bytes.size()), read.bytes) << name;
            if (bytes.size() == map.length) {
                EXPECT_EQ(std::string(bytes.data() + bytes.size(), read_slack),
                          std::string(read_slack, '\0'))
                    << name;
            }
            bytes.data()[0] = 'W';
            bytes.data()[bytes.size()] = 'W';
        }
    EXPECT_EQ(dir.read("file"), std::string("ab\0\r\ncd", 7));
}

// load_file reads a file shorter than its limit and maps a longer one or
// reads it into memory of its own; either way it gives read_file's steps,
// failures and bytes, and after the bytes there is room to write (the NUL
// that readers put there), whatever the file's length against the page
// size.
TEST(LoadFile, ReadsOrMapsWhatReadFileReads) {
    TempDir dir;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t map_from = 2 * page;
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, 2 * page - 1, 2 * page, 2 * page + 1,
                             3 * page - 3, 4 * page})
        dir.write("size" + std::to_string(size), std::string(size, 'x'));
    fs::create_directory(dir.at("dir"));
    ::mkfifo(dir.at("fifo").c_str(), 0600);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path)) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        FileRead read = read_file(path);
        for (LargeFile large : {LargeFile::mapped, LargeFile::read}) {
            FileLoad load = load_file(path, map_from, large);
            ASSERT_EQ(load.failed, read.failed) << name;
            EXPECT_EQ(load.error, read.error) << name;
            EXPECT_EQ(load.length, read.length) << name;
            if (load.failed != ReadStep::ok) continue;
            EXPECT_EQ(load.bytes.view(), read.bytes) << name;
            load.bytes.append(std::string_view("\0\0", 2));
            EXPECT_EQ(load.bytes.view(), read.bytes + std::string(2, '\0')) << name;
        }
    }
    EXPECT_EQ(dir.read("size5"), "xxxxx");
}

// A block of huge-page size or more is mapped on its own, a smaller one
// comes from the heap; both hold what is written into them.
TEST(BlockAllocator, LargeAndSmallBlocksHoldTheirEntries) {
    for (std::size_t count : {std::size_t{10}, std::size_t{3} << 20}) {
        std::vector<std::uint32_t, BlockAllocator<std::uint32_t>> entries;
        entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i) entries.push_back(static_cast<std::uint32_t>(i));
        entries.push_back(7);  // grows: the entries move to a new block
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < count; ++i) wrong += entries[i] != i ? 1 : 0;
        EXPECT_EQ(wrong, 0u) << count;
        EXPECT_EQ(entries.back(), 7u);
    }
}

// The conversion does not look at the byte before a line feed: CR LF LF, three bytes, becomes CR
// CR LF CR LF, five. Appending creates an absent file but not an absent directory.
TEST(TextMode, EveryLineFeedBecomesCrLf) {
    EXPECT_EQ(to_text_mode(""), "");
    EXPECT_EQ(to_text_mode("a\nb"), "a\r\nb");
    EXPECT_EQ(to_text_mode("\r\n\n"), "\r\r\n\r\n");  // a CR already there stays
    TempDir dir;
    EXPECT_TRUE(append_text(dir.at("log"), "one\n"));
    EXPECT_TRUE(append_text(dir.at("log"), "two\n\n"));
    EXPECT_EQ(dir.read("log"), "one\r\ntwo\r\n\r\n");
    EXPECT_FALSE(append_text(dir.at("missing/log"), "x\n"));
}

// A new file would hardly get mode 0604 by default, so finding it afterwards shows that the bits
// were carried over. The one directory entry is the file itself; a leftover temporary file would
// make it two.
TEST(ReplaceFile, KeepsThePermissionBitsAndLeavesNoTemporaryFile) {
    TempDir dir;
    dir.write("names", "old contents\r\n");
    ::chmod(dir.at("names").c_str(), 0604);
    EXPECT_EQ(replace_file(dir.at("names"), "new\r\n"), 0);
    EXPECT_EQ(dir.read("names"), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.at("names").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, AFailureLeavesTheOriginal) {
    TempDir dir;
    EXPECT_EQ(replace_file(dir.at("missing"), "x"), ENOENT);
    EXPECT_FALSE(fs::exists(dir.at("missing")));
    // The rename fails (a directory stands there): nothing else changes.
    fs::create_directory(dir.at("names"));
    dir.write("names/inside", "kept");
    EXPECT_EQ(replace_file(dir.at("names"), "new\r\n"), EISDIR);
    EXPECT_EQ(dir.read("names/inside"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(OpenLocked, TheWaitForTheLockIsBounded) {
    TempDir dir;
    const std::string path = dir.at("tracking");
    // A flock lock belongs to the open file description, not to the process, so this descriptor
    // conflicts with the one that open_locked opens on the same path, and no second process is
    // needed.
    Fd holder(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    struct stat held {};
    int error = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(open_locked(path, held, error, std::chrono::milliseconds(100)).valid());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(error, EWOULDBLOCK);
    // A lock released during the wait is taken.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Closing the last descriptor of the description drops the lock, about 50 ms into a wait
        // that may last 5 seconds.
        holder.reset();
    });
    Fd taken = open_locked(path, held, error, std::chrono::seconds(5));
    release.join();
    EXPECT_TRUE(taken.valid());
}

TEST(CopyFile, BytesOntoTheTargetAndNeverOntoItself) {
    TempDir dir;
    dir.write("source", std::string("a\0b\r\n", 5));
    // The old target has 19 bytes and the source 5, so a copy that did not shorten the target
    // would leave old bytes behind.
    dir.write("target", "a longer old target");
    copy_file(dir.at("source"), dir.at("target"));
    EXPECT_EQ(dir.read("target"), std::string("a\0b\r\n", 5));
    // Opening the target for writing with truncation would empty the source here, so copying a
    // file onto itself must leave it alone.
    copy_file(dir.at("source"), dir.at("source"));
    EXPECT_EQ(dir.read("source"), std::string("a\0b\r\n", 5));
    copy_file(dir.at("missing"), dir.at("target"));  // ignored
    EXPECT_EQ(dir.read("target"), std::string("a\0b\r\n", 5));
    delete_file(dir.at("target"));
    delete_file(dir.at("target"));  // ignored
    EXPECT_FALSE(file_exists(dir.at("target")));
}

TEST(TimeText, TheTwentyFiveCharacterForm) {
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether TZ was set, so that an unset variable is unset again rather than
    // left empty.
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The text is 24 characters and a line feed, with a one-digit day padded by a space. 951782400
    // falls on a leap day in a century year, which exists because 2000 is divisible by 400.
    struct Row {
        std::time_t t;
        const char* want;
    } rows[] = {
        {0, "Thu Jan  1 00:00:00 1970\n"},
        {1797939101, "Tue Dec 22 11:31:41 2026\n"},
        {951782400, "Tue Feb 29 00:00:00 2000\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(time_text(row.t), row.want) << row.t;
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(Directories, ProgramDirectoryEndsWithSlash) {
    std::string directory = program_directory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    EXPECT_TRUE(file_exists(directory + fs::path(::program_invocation_name).filename().string()));
    std::string current = current_directory();
    EXPECT_EQ(current, fs::current_path().string());
    EXPECT_NE(current.back(), '/');
}

TEST(RunChild, HowTheChildEnds) {
    TempDir dir;
    // The code is an exit code or a signal number depending on the end, and 0 for a child that
    // timed out or never started. A timeout of 0 must not count as time already used up: that row
    // expects a normal exit.
    struct Row {
        std::vector<std::string> argv;
        int timeout_ms;
        ChildEnd end;
        int code;   // exit code or signal
        int error;  // errno of a child that did not start
    } rows[] = {
        {{"/bin/sh", "-c", "exit 3"}, 0, ChildEnd::exited, 3, 0},
        {{"/bin/sh", "-c", "exit 0"}, 5000, ChildEnd::exited, 0, 0},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 5000, ChildEnd::signalled, SIGTERM, 0},
        {{dir.at("missing")}, 5000, ChildEnd::not_started, 0, ENOENT},
        {{"/bin/sh", "-c", "exec /bin/sleep 30"}, 200, ChildEnd::timed_out, 0, 0},
    };
    for (const Row& row : rows) {
        ChildRequest request;
        request.argv = row.argv;
        request.timeout_ms = row.timeout_ms;
        ChildResult result = run_child(request);
        SCOPED_TRACE(row.argv.back());
        EXPECT_EQ(result.end, row.end);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.error, row.error);
    }
}

// A grandchild that outlives the timeout goes with the child's group.
TEST(RunChild, ATimeoutKillsTheWholeGroup) {
    TempDir dir;
    ChildRequest request;
    // The shell writes the background sleep's process ID, then waits. Without the wait it would
    // exit at once and the timeout would not be reached. Killing only the shell would leave the
    // sleep running for 30 seconds.
    request.argv = {"/bin/sh", "-c", "/bin/sleep 30 & echo $! >grandchild; wait"};
    request.directory = dir.path;
    request.timeout_ms = 300;
    EXPECT_EQ(run_child(request).end, ChildEnd::timed_out);
    std::string text = dir.read("grandchild");
    ASSERT_FALSE(text.empty());
    std::string stat = "/proc/" + text.substr(0, text.find('\n')) + "/stat";
    // Killed, then reaped by whoever adopted it.
    for (int i = 0; i < 200 && fs::exists(stat); ++i) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        // In the stat line the state follows the name in parentheses, as in "123 (sleep) Z". A
        // zombie is already dead and merely not reaped, so it counts as gone. The loop allows
        // about 2 seconds for this.
        if (line.find(") Z ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    EXPECT_TRUE(line.empty() || line.find(") Z ") != std::string::npos) << line;
}

// What a daemon does to its signals, undone at the end of a test: SIGUSR1
// blocked, SIGPIPE ignored. A child must start without either.
struct DaemonSignals {
    sigset_t before;
    void (*old_pipe)(int);
    DaemonSignals() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
        old_pipe = ::signal(SIGPIPE, SIG_IGN);
    }
    ~DaemonSignals() {
        ::signal(SIGPIPE, old_pipe);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
};

// The child gets its directory, its input, /dev/null as output, its own
// process group, no blocked signals and every signal at its default, also
// the ones that the daemon ignores or blocks.
TEST(RunChild, TheChildStartsClean) {
    TempDir dir;
    dir.write("input", "message bytes\n");
    Fd input(::open(dir.at("input").c_str(), O_RDONLY | O_CLOEXEC));
    DaemonSignals daemon_signals;
    ChildRequest request;
    // The masks are read by the process itself, after the shell's exec:
    // a shell that waits for a child of its own blocks signals meanwhile.
    request.argv = {"/bin/sh", "-c",
                    "pwd >pwd; cat >copy;"
                    " out=$(readlink /proc/$$/fd/1); echo \"$out\" >stdout;"
                    " cut -d' ' -f5 /proc/$$/stat >group; echo $$ >pid;"
                    " exec grep -E '^Sig(Ign|Blk)' /proc/self/status >signals"};
    request.directory = dir.path;
    request.stdin_fd = input.get();
    request.quiet = true;
    request.timeout_ms = 5000;
    ChildResult result = run_child(request);
    EXPECT_EQ(result.end, ChildEnd::exited);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(dir.read("pwd"), fs::canonical(dir.path).string() + "\n");
    EXPECT_EQ(dir.read("copy"), "message bytes\n");
    EXPECT_EQ(dir.read("stdout"), "/dev/null\n");
    // The masks of the classic signals 1 to 31 (the C library keeps two of
    // its own real-time signals ignored).
    std::istringstream signals(dir.read("signals"));
    std::string blk_name, blk, ign_name, ign;
    signals >> blk_name >> blk >> ign_name >> ign;
    ASSERT_EQ(blk_name + ign_name, "SigBlk:SigIgn:");
    EXPECT_EQ(std::stoull(blk, nullptr, 16) & 0x7fffffffu, 0u) << blk;
    EXPECT_EQ(std::stoull(ign, nullptr, 16) & 0x7fffffffu, 0u) << ign;
    EXPECT_EQ(dir.read("group"), dir.read("pid"));
}

TEST(RunForked, HowTheChildEnds) {
    TempDir dir;
    struct Row {
        const char* name;
        std::function<int()> body;
        std::string directory;
        int timeout_ms;
        ChildEnd end;
        int code;   // exit code or signal
        int error;  // errno of a child that did not start
    } rows[] = {
        {"exit 3", [] { return 3; }, "", 0, ChildEnd::exited, 3, 0},
        {"exit 0", [] { return 0; }, "", 5000, ChildEnd::exited, 0, 0},
        {"killed", [] { return ::raise(SIGTERM); }, "", 5000, ChildEnd::signalled, SIGTERM, 0},
        {"no directory", [] { return 0; }, dir.at("missing"), 5000, ChildEnd::not_started, 0,
         ENOENT},
        {"overrun", [] { return ::sleep(30) == 0 ? 0 : 9; }, "", 200, ChildEnd::timed_out, 0, 0},
    };
    for (const Row& row : rows) {
        ChildRequest request;
        request.directory = row.directory;
        request.timeout_ms = row.timeout_ms;
        ChildResult result = run_forked(request, row.body);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(result.end, row.end);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.error, row.error);
    }
}

// The forked child is set up as a started one: its directory, its input,
// /dev/null as output, its own process group, no blocked signals and
// every signal at its default. Each check that fails has its exit code.
TEST(RunForked, TheChildStartsClean) {
    TempDir dir;
    dir.write("input", "message bytes\n");
    Fd input(::open(dir.at("input").c_str(), O_RDONLY | O_CLOEXEC));
    DaemonSignals daemon_signals;
    ChildRequest request;
    request.directory = dir.path;
    request.stdin_fd = input.get();
    request.quiet = true;
    request.timeout_ms = 5000;
    std::string expected_directory = fs::canonical(dir.path).string();
    ChildResult result = run_forked(request, [&] {
        if (current_directory() != expected_directory) return 10;
        char bytes[64];
        ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0) != "message bytes\n")
            return 11;
        if (fs::read_symlink("/proc/self/fd/1") != "/dev/null") return 12;
        if (::getpgrp() != ::getpid()) return 13;
        sigset_t mask;
        ::sigprocmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&mask, SIGUSR1)) return 14;
        struct sigaction pipe_action {};
        ::sigaction(SIGPIPE, nullptr, &pipe_action);
        if (pipe_action.sa_handler != SIG_DFL) return 15;
        return 0;
    });
    EXPECT_EQ(result.end, ChildEnd::exited);
    EXPECT_EQ(result.code, 0);
}

}  // namespace
}  // namespace vorlix::platform
