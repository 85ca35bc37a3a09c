// run_cost: the mean wall time and the peak resident memory of running a
// command many times, as the mail server runs the filter: fork, exec, wait.
//
//   run_cost RUNS COMMAND [ARGUMENTS...]
//
// Prints "mean_ms <ms> max_rss_kb <kb>" (the largest peak of any run).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_cost RUNS COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    long max_rss = 0;
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = ::fork();
        if (child == 0) {
            ::execv(argv[2], argv + 2);
            ::_exit(127);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        total += spent.count();
        if (usage.ru_maxrss > max_rss) max_rss = usage.ru_maxrss;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            std::fprintf(stderr, "run_cost: cannot run %s\n", argv[2]);
            return 2;
        }
    }
    std::printf("mean_ms %.3f max_rss_kb %ld\n", total / runs * 1000, max_rss);
    return 0;
}
