// vorlix-milter: the filter inside the SMTP session, for Postfix and Sendmail.
#include <csignal>
#include <string>
#include <vector>

#include "adapter/worker.h"
#include "milter/milter.h"

int main(int argc, char** argv) {
    // A peer that went away is an error of a write, never a killed process:
    // for the daemon as for its workers, which ignore SIGPIPE as the filter
    // program does.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    // The milter starts its workers from its own executable.
    if (!args.empty() && args[0] == vorlix::adapter::worker_flag)
        return vorlix::adapter::run_worker(args);
    return vorlix::milter::run_milter(args);
}
