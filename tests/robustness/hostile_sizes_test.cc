// Hostile sizes: a 100 MB header line, a million header lines, a million
// recipients, a 1 MB sender. Each run must end (a run that has not ended
// after two minutes is killed and fails), with exit code 0, 1 or 3, and
// its peak resident size must stay within twice what it examines plus a
// small constant: the whole name file, and of the message the examined
// part (the whole file with Body_Scan_Size 0; else at most the first MiB
// of the header and Body_Scan_Size KiB of body).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "robustness/crash_support.h"

namespace vorlix::testing {
namespace {

constexpr long small_constant_kib = 8 * 1024;

// The peak of an instrumented executable says nothing about the filter's.
#ifdef VORLIX_SANITIZED
constexpr bool peak_is_measured = false;
#else
constexpr bool peak_is_measured = true;
#endif

// Each input is written to its file in pieces, so that the test process
// itself stays small: a forked child's peak size counts what it shared
// with its parent before the exec.
using Writer = void (*)(std::ofstream&);

struct SizeCase {
    const char* name;
    Writer names;
    Writer message;
    int body_scan_size;  // KiB; 0: the whole message is examined
};

void plain_names(std::ofstream& out) {
    out << "[192.0.2.1]\r\nmx.example.org\r\n<a@example.org>\r\n\r\nbob@example.net\r\n";
}
void many_recipients(std::ofstream& out) {
    out << "[192.0.2.1]\r\nmx.example.org\r\n<a@example.org>\r\n\r\n";
    for (int i = 0; i < 1000000; ++i) out << 'r' << i << "@example.net\r\n";
}
void huge_sender(std::ofstream& out) {
    out << "[192.0.2.1]\r\nmx.example.org\r\n<" << std::string(std::size_t{1} << 20, 's')
        << "@example.org>\r\n\r\nbob@example.net\r\n";
}
void plain_message(std::ofstream& out) {
    out << "From: a@example.org\r\nSubject: hello there\r\n\r\nA short body of a message.\r\n";
}
void long_header_line(std::ofstream& out) {
    std::string piece(std::size_t{1} << 20, 'a');
    out << "From: a@example.org\r\nSubject: ";
    for (int i = 0; i < 100; ++i) out << piece;
    out << "\r\n\r\nbody of the message\r\n";
}
void many_header_lines(std::ofstream& out) {
    out << "From: a@example.org\r\n";
    for (int i = 0; i < 1000000; ++i) out << "X-Line: value\r\n";
    out << "\r\nbody of the message\r\n";
}

const SizeCase cases[] = {
    {"100 MB header line, examined part", plain_names, long_header_line, 4},
    {"100 MB header line, whole file", plain_names, long_header_line, 0},
    {"a million header lines, examined part", plain_names, many_header_lines, 4},
    {"a million header lines, whole file", plain_names, many_header_lines, 0},
    {"a million recipients", many_recipients, plain_message, 4},
    {"1 MB sender", huge_sender, plain_message, 4},
};

std::size_t write_input(const std::string& path, Writer writer) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    writer(out);
    return static_cast<std::size_t>(out.tellp());
}

// The resident size of this process now, which a forked child starts with.
long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Waits for the run, killing it when it has not ended after two minutes.
Finished wait_bounded(pid_t pid, bool& ended) {
    for (int tenth = 0;; ++tenth) {
        siginfo_t info{};
        // Looks without reaping, so that the reaping wait gets the usage.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            break;
        if (tenth == 1200) {
            ::kill(pid, SIGKILL);
            ended = false;
            break;
        }
        timespec pause{0, 100000000};
        ::nanosleep(&pause, nullptr);
    }
    return finish_run_process(pid);
}

class HostileSizes : public ::testing::TestWithParam<SizeCase> {};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(HostileSizes, BoundedMemoryAndAnEnd) {
    const SizeCase& c = GetParam();
    {
        Sandbox sandbox;
        sandbox.settings(
            default_settings({{"Body_Scan_Size", std::to_string(c.body_scan_size)}, {"Log", "1"}}));
        sandbox.write("bin/subject", "20:*cheap\r\n");
        sandbox.write("bin/body", "25:*guaranteed\r\n");
        std::size_t names = write_input(sandbox.work() + "/names", c.names);
        std::size_t examined_message = write_input(sandbox.work() + "/message", c.message);
        if (c.body_scan_size > 0)
            examined_message = std::min<std::size_t>(
                examined_message, (std::size_t{1} << 20) + 1024u * c.body_scan_size + 16);
        long examined_kib = static_cast<long>((names + examined_message) / 1024);
        long allowance_kib = 2 * examined_kib + small_constant_kib + resident_kib();

        bool ended = true;
        Finished run = wait_bounded(start_run(sandbox, {"names", "message"}), ended);
        EXPECT_TRUE(ended) << c.name << ": the run did not end";
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1 || run.exit_code == 3)
            << c.name << ": exit code " << run.exit_code;
        if (peak_is_measured) {
            EXPECT_LE(run.peak_kib, allowance_kib)
                << c.name << ": peak " << run.peak_kib << " KiB for " << examined_kib
                << " KiB examined (ratio "
                << static_cast<double>(run.peak_kib) /
                       static_cast<double>(std::max(1L, examined_kib))
                << ")";
        }
        std::cout << c.name << ": peak " << run.peak_kib << " KiB, examined " << examined_kib
                  << " KiB\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileSizes, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
}  // namespace vorlix::testing
