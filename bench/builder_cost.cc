// builder_cost: the CPU of a command run many times, and apart from it
// the CPU of the processes it leaves behind (the filter's index builder,
// which leaves the command's process group and session): this program
// takes them in as their subreaper and waits for each of them before the
// next run.
//
//   builder_cost RUNS PREPARE COMMAND [ARGUMENTS...]
//
// PREPARE (a shell command) runs before each run, its CPU counted in
// neither figure.
// Prints the means over the runs: "run_user_ms, run_sys_ms, left_user_ms,
// left_sys_ms" and "left_after_ms", how long after the command's exit
// the last process it left ended.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double ms(const timeval& t) {
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: builder_cost RUNS PREPARE COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("builder_cost: prctl");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    double run_user = 0, run_sys = 0, left_user = 0, left_sys = 0, left_after = 0;
    for (int i = 0; i < runs; ++i) {
        if (std::system(argv[2]) != 0) {
            std::fprintf(stderr, "builder_cost: %s failed\n", argv[2]);
            return 2;
        }
        pid_t child = ::fork();
        if (child == 0) {
            ::execv(argv[3], argv + 3);
            ::_exit(127);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            std::fprintf(stderr, "builder_cost: cannot run %s\n", argv[3]);
            return 2;
        }
        const auto ended = std::chrono::steady_clock::now();
        run_user += ms(usage.ru_utime);
        run_sys += ms(usage.ru_stime);
        // Every process the command left is now a child of this one.
        double last = 0;
        while (::wait4(-1, &status, 0, &usage) > 0) {
            left_user += ms(usage.ru_utime);
            left_sys += ms(usage.ru_stime);
            last =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ended)
                    .count();
        }
        left_after += last;
    }
    std::printf(
        "run_user_ms %.2f run_sys_ms %.2f left_user_ms %.2f left_sys_ms %.2f "
        "left_after_ms %.2f\n",
        run_user / runs, run_sys / runs, left_user / runs, left_sys / runs, left_after / runs);
    return 0;
}
