/*
 * Turns findings into printed lines and sums up a list of them as one exit code, for which a
 * single error outranks all warnings.
 */
#include "check/finding.h"

#include <array>
#include <string_view>

namespace vorlix {

namespace {

// Indexed by the value of Severity, so the order must follow the enumerators.
constexpr std::array<std::string_view, 3> severity_names{"note", "warning", "error"};

}  // namespace

std::string finding_line(const Finding& finding) {
    std::string line = finding.file + ":" + std::to_string(finding.line) + ": ";
    line += severity_names[static_cast<std::size_t>(finding.severity)];
    line += ": " + finding.text + "\n";
    return line;
}

int check_exit_code(const Findings& findings) {
    int code = 0;
    for (const Finding& finding : findings) {
        if (finding.severity == Severity::error) return 2;
        if (finding.severity == Severity::warning) code = 1;
    }
    return code;
}

}  // namespace vorlix
