// NAME
//   ban_time - how long a ban lasts, from the filter's own vorlix.ini
// SYNOPSIS
//   read_filter_settings(filter_path, state_dir),
//   read_bann_time(filter_path, state_dir)
// DESCRIPTION
//   The filter reads vorlix.ini from its program directory, else from its
//   current directory (the state directory); this reads the same file with
//   the filter's own settings code: read_filter_settings gives all of it,
//   read_bann_time `Bann_Time`, in hours. The
//   file is never created or changed here: a missing or empty file gives
//   the value of the default text, which the filter writes into it on its
//   next run.
// DIAGNOSTICS
//   None: an unreadable file counts as missing.
#pragma once

#include <cstdint>
#include <string>

#include "settings/settings.h"

namespace vorlix::adapter {

struct BanTime {
    std::int32_t hours = 0;
    std::string source;  // the file read, or "default" when none
};

struct FilterSettings {
    Settings settings;
    std::string source;  // the file read, or "default" when none
};

FilterSettings read_filter_settings(const std::string& filter_path, const std::string& state_dir);

BanTime read_bann_time(const std::string& filter_path, const std::string& state_dir);

}  // namespace vorlix::adapter
