// vorlix-pipe: the filter as a Postfix pipe(8) content filter, once per
// message, with the message on standard input.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "adapter/worker.h"
#include "pipe/pipe_adapter.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    // With --status-header the adapter starts its worker from its own executable.
    if (!args.empty() && args[0] == vorlix::adapter::worker_flag)
        return vorlix::adapter::run_worker(args);
    return vorlix::pipe::run_pipe(args, STDIN_FILENO);
}
