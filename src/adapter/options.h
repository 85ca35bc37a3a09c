// NAME
//   options - the command-line options of the programs beside the filter
// SYNOPSIS
//   OptionSpec, ParsedOptions, parse_options(specs, args), help_text(...), version_line(program),
//   parse_duration_seconds(text), parse_size(text)
// DESCRIPTION
//   Each program holds its options as one table: long name, optional
//   one-letter name, the name of its value (empty for a switch), the
//   default and a line of help. parse_options reads "--name value",
//   "--name=value", "-x value" and "-xvalue"; "--" ends the options and
//   everything after it is an operand, as is every argument that does not
//   begin with "-". help_text prints the table, so --help always lists
//   every option with its default.
// DIAGNOSTICS
//   An unknown option, a missing value or a value given to a switch
//   leaves `error` set to a line that names it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::adapter {

struct OptionSpec {
    std::string_view name;      // long name, without "--"
    char letter = 0;            // one-letter name, 0 when none
    std::string_view argument;  // name of the value; empty for a switch
    std::string_view fallback;  // the default, as shown in the help
    std::string_view help;
};

struct ParsedOptions {
    std::map<std::string, std::string> values;  // given options; switches hold "1"
    std::vector<std::string> operands;
    std::string error;

    bool has(std::string_view name) const;
    // The given value, else the option's default.
    std::string value(const std::vector<OptionSpec>& specs, std::string_view name) const;
};

ParsedOptions parse_options(const std::vector<OptionSpec>& specs,
                            const std::vector<std::string>& args);

std::string help_text(std::string_view program, std::string_view synopsis,
                      std::string_view description, const std::vector<OptionSpec>& specs);

// The --version line: the program's name and the version of the project,
// the same for every program.
std::string version_line(std::string_view program);

// "30", "30s", "1500ms", "2m": whole milliseconds; nothing for bad text.
std::optional<std::int64_t> parse_duration_ms(std::string_view text);
// "1048576", "512k", "10M", "1G": bytes; nothing for bad text.
std::optional<std::uint64_t> parse_size(std::string_view text);

}  // namespace vorlix::adapter
