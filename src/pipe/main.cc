// vorlix-pipe: the filter as a Postfix pipe(8) content filter, once per
// message, with the message on standard input.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "pipe/pipe_adapter.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return vorlix::pipe::run_pipe(args, STDIN_FILENO);
}
