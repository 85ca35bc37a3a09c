// vorlix-check: checks the files that vorlix reads, and explains what the
// filter does with one message.
#include <iostream>
#include <string>
#include <vector>

#include "check/check_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return vorlix::check_command(arguments, std::cout, std::cerr);
}
