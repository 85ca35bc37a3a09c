// vorlix: the per-message spam filter that a mail server starts once for
// every incoming message, with the name file and the message file.
#include <string>
#include <vector>

#include "run/run.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return vorlix::run_filter(arguments);
}
