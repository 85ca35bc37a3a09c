// NAME
//   user_access - whether a given user may read or write a path
// SYNOPSIS
//   UserIdentity, find_user(name), current_user(), change_directory(path),
//   user_access(user, path, wanted), permission_bits(path)
// DESCRIPTION
//   The filter runs as the mail server's user, not as the administrator who
//   checks its files. user_access answers for another user by the mode bits
//   alone: each directory on the way must grant search, the path itself
//   what is asked, to the owner, the group (the user's primary and
//   supplementary groups) or everyone else, in that order, as the kernel
//   decides. The superuser may read and write everything. Access control
//   lists and capabilities are not taken into account.
// DIAGNOSTICS
//   find_user gives none for an unknown user name. user_access reports a
//   missing path and the first path on the way that refuses access.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlix::platform {

struct UserIdentity {
    std::string name;
    uid_t uid = 0;
    std::vector<gid_t> groups;  // the primary group first
};

std::optional<UserIdentity> find_user(const std::string& name);
// The user this process runs as (its effective ids).
UserIdentity current_user();

// chdir(); false on failure, errno kept.
bool change_directory(const std::string& path);

enum Access : unsigned { may_read = 4, may_write = 2, may_search = 1 };

struct AccessResult {
    bool exists = false;   // the path itself exists (stat succeeds)
    bool allowed = false;  // the whole way and the path grant the access
    std::string refused;   // the first path that refuses; empty when allowed or missing
};

// `path` relative to the current directory unless absolute. With `wanted`
// 0 only the way is checked.
AccessResult user_access(const UserIdentity& user, const std::string& path, unsigned wanted);

// The permission bits of `path` (stat(), links followed); none when it
// cannot be looked at.
std::optional<mode_t> permission_bits(const std::string& path);

}  // namespace vorlix::platform
