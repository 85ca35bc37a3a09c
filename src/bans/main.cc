// vorlix-bans: turns the filter's temporary blacklist records into tables
// for the mail server and the firewall; run it every minute.
#include <string>
#include <vector>

#include "bans/bans.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return vorlix::bans::run_bans(args);
}
