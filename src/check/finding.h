// NAME
//   finding - one thing that vorlix-check reports
// SYNOPSIS
//   Severity, Finding, Findings, add_finding, finding_line(finding),
//   check_exit_code(findings)
// DESCRIPTION
//   Every finding is one line "file:line: severity: text". The line number
//   counts the lines of the file as the filter divides it; 0 stands for
//   the file as a whole (a missing key, a missing file). A note tells what
//   the filter will do without anything being wrong; a warning is a line or
//   a file that does not do what it seems to; an error changes verdicts or
//   keeps the filter from its files.
// DIAGNOSTICS
//   check_exit_code gives 0 without warnings and errors, 1 with warnings
//   only, 2 with an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix {

enum class Severity { note, warning, error };

struct Finding {
    std::string file;
    std::int64_t line = 0;
    Severity severity = Severity::warning;
    std::string text;
};

using Findings = std::vector<Finding>;

inline void add_finding(Findings& findings, const std::string& file, std::int64_t line,
                        Severity severity, std::string text) {
    findings.push_back({file, line, severity, std::move(text)});
}

// "file:line: severity: text" with a line end.
std::string finding_line(const Finding& finding);

int check_exit_code(const Findings& findings);

}  // namespace vorlix
