/*
 * Turns an argument list into name and value pairs by looking up each option in a program's table,
 * and prints the same table as help text. Parsing stops at the first error but keeps what it read
 * before it, so a caller can still see an earlier switch. Defaults are not stored while parsing:
 * the value lookup is given the table again and falls back to it. The duration and size readers
 * work apart from the table, on the text of a single value.
 */
#include "adapter/options.h"

#include <charconv>

#include "core/version.h"

namespace vorlix::adapter {

namespace {

const OptionSpec* find_long(const std::vector<OptionSpec>& specs, std::string_view name) {
    for (const OptionSpec& option : specs)
        if (option.name == name) return &option;
    return nullptr;
}

// An option without a letter holds 0; the first test keeps such an option from matching a NUL
// character.
const OptionSpec* find_letter(const std::vector<OptionSpec>& specs, char letter) {
    for (const OptionSpec& option : specs)
        if (option.letter != 0 && option.letter == letter) return &option;
    return nullptr;
}

// Reads the leading decimal digits and makes `rest` a view of what follows them: "512k" gives 512
// and "k". Empty text, a sign or blank in front, or a number beyond 64 bits gives nothing and
// leaves `rest` as it was.
std::optional<std::uint64_t> parse_number(std::string_view text, std::string_view& rest) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    rest = text.substr(static_cast<std::size_t>(end - text.data()));
    return value;
}

}  // namespace

bool ParsedOptions::has(std::string_view name) const {
    return values.count(std::string(name)) != 0;
}

// The fallback is the text that the help shows, which may describe a default rather than be one,
// as "STATE-DIR/bans" does. For such an option the caller must test has() first. A name that is
// not in the table gives an empty string.
std::string ParsedOptions::value(const std::vector<OptionSpec>& specs,
                                 std::string_view name) const {
    auto given = values.find(std::string(name));
    if (given != values.end()) return given->second;
    const OptionSpec* option = find_long(specs, name);
    return option == nullptr ? std::string() : std::string(option->fallback);
}

ParsedOptions parse_options(const std::vector<OptionSpec>& specs,
                            const std::vector<std::string>& args) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            parsed.operands.insert(parsed.operands.end(), args.begin() + static_cast<long>(i) + 1,
                                   args.end());
            break;
        }
        // A lone "-" and an empty argument count as operands too.
        if (arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        const OptionSpec* option = nullptr;
        std::optional<std::string> inline_value;
        if (arg[1] == '-') {
            std::string_view body = std::string_view(arg).substr(2);
            std::size_t equals = body.find('=');
            option = find_long(specs, body.substr(0, equals));
            // The first "=" splits, so a value may hold more of them. "--name=" gives an empty
            // value that still counts as given, which is why a switch refuses it.
            if (equals != std::string_view::npos)
                inline_value = std::string(body.substr(equals + 1));
        } else {
            option = find_letter(specs, arg[1]);
            // The whole remainder is the value, so switches cannot be joined: "-vh" is the switch
            // v with the value "h", an error.
            if (arg.size() > 2) inline_value = arg.substr(2);
        }
        if (option == nullptr) {
            parsed.error = std::string("unknown option ").append(arg);
            return parsed;
        }
        std::string name(option->name);
        if (option->argument.empty()) {
            if (inline_value) {
                parsed.error = std::string("option --").append(name).append(" takes no value");
                return parsed;
            }
            parsed.values.insert_or_assign(name, std::string(1, '1'));
        } else if (inline_value) {
            parsed.values[name] = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it stands, even when it begins with "-", and the index
            // moves past it. When an option is repeated, the last value wins.
            parsed.values[name] = args[++i];
        } else {
            parsed.error = std::string("option --").append(name).append(" needs a value");
            return parsed;
        }
    }
    return parsed;
}

std::string help_text(std::string_view program, std::string_view synopsis,
                      std::string_view description, const std::vector<OptionSpec>& specs) {
    std::string text = "usage: ";
    text.append(program).append(" ").append(synopsis).append("\n\n");
    text.append(description).append("\noptions:\n");
    for (const OptionSpec& option : specs) {
        text.append("  ");
        if (option.letter != 0)
            text.append("-").append(1, option.letter).append(", ");
        else
            text.append("    ");
        text.append("--").append(option.name);
        if (!option.argument.empty()) text.append(" ").append(option.argument);
        text.append("\n      ").append(option.help);
        if (!option.fallback.empty())
            text.append(" (default: ").append(option.fallback).append(")");
        text.append("\n");
    }
    return text;
}

std::string version_line(std::string_view program) {
    return std::string(program) + " " + version_text + "\n";
}

std::optional<std::int64_t> parse_duration_ms(std::string_view text) {
    std::string_view unit;
    std::optional<std::uint64_t> number = parse_number(text, unit);
    // The limit applies to the number before its unit. The largest result, 1,000,000,000 minutes,
    // is 6 * 10^13 ms and fits in 64 bits.
    if (!number || *number > 1'000'000'000) return std::nullopt;
    std::int64_t value = static_cast<std::int64_t>(*number);
    if (unit.empty() || unit == "s") return value * 1000;
    if (unit == "ms") return value;
    if (unit == "m") return value * 60'000;
    return std::nullopt;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::string_view unit;
    std::optional<std::uint64_t> number = parse_number(text, unit);
    if (!number || *number > (std::uint64_t{1} << 40)) return std::nullopt;
    if (unit.empty()) return *number;
    // Units are powers of 1024: "512k" is 512 << 10 = 524288.
    if (unit == "k" || unit == "K") return *number << 10;
    if (unit == "m" || unit == "M") return *number << 20;
    if (unit == "g" || unit == "G") return *number << 30;
    return std::nullopt;
}

}  // namespace vorlix::adapter
