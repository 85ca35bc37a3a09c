// vorlix-milter: the filter inside the SMTP session, for Postfix and Sendmail.
#include <csignal>
#include <string>
#include <vector>

#include "milter/milter.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return vorlix::milter::run_milter(args);
}
