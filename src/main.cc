// vorlix: the per-message spam filter that a mail server starts once for
// every incoming message, with the name file and the message file.
#include <csignal>

#include "run/run.h"

int main(int argc, char** argv) {
    // A mail server that closed our standard output must not turn a line
    // there into a killed run: the exit code is the answer it waits for.
    std::signal(SIGPIPE, SIG_IGN);
    return vorlix::run_filter(argc, argv);
}
