// vorlix-report: a summary of the filter log for a period, as text and as
// one HTML page.
#include <iostream>
#include <string>
#include <vector>

#include "report/report_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return vorlix::report::run_report(args, std::cout, std::cerr);
}
