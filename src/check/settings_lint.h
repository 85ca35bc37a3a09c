// NAME
//   settings_lint - the settings file as the filter reads it, line by line
// SYNOPSIS
//   SettingsFile, read_settings_file(place), lint_settings(file, findings),
//   settings_line_number(text, offset)
// DESCRIPTION
//   read_settings_file picks the file that a run would read and reads it
//   without creating or filling it: a missing or empty file stands for the
//   default text that the run would write. lint_settings reports the lines
//   that no key reads (likely typos, with the nearest known key), lines
//   that a key never reaches because an earlier line begins with the same
//   text (the first line that begins with a key is the one it reads),
//   lines without "=", values that are not numbers where numbers are
//   read, values outside the range that a key counts in, the lines of
//   keys found by their whole name that a blank before "=" hides, and
//   keys that are missing and read as 0 where that switches something
//   off.
// DIAGNOSTICS
//   Findings only; a file that cannot be read is one error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check/finding.h"
#include "settings/settings.h"

namespace vorlix {

struct SettingsFile {
    enum class State { read, missing, empty, unreadable };
    std::string path;  // the file that a run reads (or creates)
    State state = State::read;
    int error = 0;      // errno when unreadable
    std::string text;   // the lines with their ends replaced by NUL bytes
    Settings settings;  // what a run reads from it
};

SettingsFile read_settings_file(const SettingsPlace& place);

void lint_settings(const SettingsFile& file, Findings& findings);

// The number (from 1) of the line at `offset`, as the lookup walks them.
std::int64_t settings_line_number(std::string_view text, std::size_t offset);

}  // namespace vorlix
