/*
 * Recognises a command line that asks only for the usage or the version, and answers it on
 * standard output. The answer reads the first argument without looking at the count, so it may be
 * called only after the test has held, as run_filter does.
 */
#include "run/command_line.h"

#include <string_view>

#include "core/version.h"
#include "platform/platform.h"
#include "run/finish_run.h"

namespace vorlix {

namespace {

constexpr std::string_view usage_text =
    "Usage: vorlix NAMEFILE MESSAGEFILE\n"
    "       vorlix MESSAGEFILE\n"
    "       vorlix --help | --version\n"
    "\n"
    "Scores one message (MESSAGEFILE, with its envelope in NAMEFILE) against\n"
    "the list files and answers by exit code: 0 deliver, 1 deliver to the\n"
    "recipients now listed in NAMEFILE, 3 refuse. When it cannot work it\n"
    "delivers (0). The logs (unless Log_directory names another place), the\n"
    "tracking file and the temporary blacklists are written in the current\n"
    "directory.\n"
    "\n"
    "Settings: vorlix.ini in the program directory, else in the current\n"
    "directory. List files (adress, from_name, subject, body, relation): the\n"
    "paths that vorlix.ini gives, else the program directory, else the\n"
    "current directory. The program directory of this executable:\n";

}  // namespace

bool is_info_request(const std::vector<std::string>& arguments) {
    // The count is tested first, so arguments[0] is never read from an empty list.
    return arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "--version");
}

int answer_info_request(const std::vector<std::string>& arguments) {
    if (arguments[0] == "--version") {
        platform::print_stdout(std::string("vorlix ") + version_text + "\n");
    } else {
        // The usage text ends in a colon and a line end; the directory, found at run time and
        // indented by two blanks, completes it.
        platform::print_stdout(std::string(usage_text) + "  " + platform::program_directory() +
                               "\n\nSee vorlix(8), vorlix.ini(5) and vorlix-lists(5).\n");
    }
    return exit_deliver;
}

}  // namespace vorlix
