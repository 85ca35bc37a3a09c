// NAME
//   check_command - the command line of vorlix-check
// SYNOPSIS
//   check_command(arguments, out, err)
// DESCRIPTION
//   vorlix-check [--prog-dir DIR] [--cwd DIR] [--user NAME]
//     checks the settings file, the list files and the relation file that
//     the filter would read with DIR as its program directory (default:
//     the directory of vorlix-check itself) and its current directory
//     (default: the current directory), and whether user NAME (default:
//     the user running the check) may read and write them as the filter
//     needs. One line per finding: "file:line: severity: text".
//   vorlix-check [--prog-dir DIR] [--cwd DIR] --explain [NAMEFILE] MESSAGEFILE
//     runs the filter's stages on one message with every side effect
//     turned off and prints what each stage did.
//   vorlix-check --help | --version
// DIAGNOSTICS
//   Exit code 0 when nothing is wrong, 1 with warnings, 2 with errors or
//   a command line that cannot be used (its message on `err`).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vorlix {

int check_command(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vorlix
