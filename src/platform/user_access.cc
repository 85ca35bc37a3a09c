#include "platform/user_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"

namespace vorlix::platform {

namespace {

// The bits of `st` that apply to `user`: the owner's, else the group's,
// else everyone's; the superuser is granted reading and writing always and
// searching a directory always.
unsigned granted(const UserIdentity& user, const struct stat& st) {
    if (user.uid == 0) return may_read | may_write | (S_ISDIR(st.st_mode) ? may_search : 0u);
    unsigned mode = static_cast<unsigned>(st.st_mode);
    // The first class that matches decides alone: with mode 0604 a group member who is not the
    // owner gets 0, though everyone else gets 4.
    if (st.st_uid == user.uid) return (mode >> 6) & 7u;
    if (std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end())
        return (mode >> 3) & 7u;
    return mode & 7u;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    return current_directory() + "/" + path;
}

}  // namespace

std::optional<UserIdentity> find_user(const std::string& name) {
    struct passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) return std::nullopt;
    UserIdentity user{name, entry->pw_uid, {}};
    int count = 16;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // On a short buffer glibc sets count to the number needed: for 40 groups the first call fails
    // at 16, and the second has room for 56.
    while (::getgrouplist(name.c_str(), entry->pw_gid, groups.data(), &count) < 0)
        groups.resize(static_cast<std::size_t>(count) + 16);
    groups.resize(static_cast<std::size_t>(count));
    user.groups.push_back(entry->pw_gid);
    // The primary group is skipped here, as it already stands first.
    for (gid_t g : groups)
        if (g != entry->pw_gid) user.groups.push_back(g);
    return user;
}

UserIdentity current_user() {
    UserIdentity user;
    user.uid = ::geteuid();
    if (struct passwd* entry = ::getpwuid(user.uid)) user.name = entry->pw_name;
    user.groups.push_back(::getegid());
    int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        // A failure gives -1, so the loop below adds nothing.
        count = ::getgroups(count, groups.data());
        for (int i = 0; i < count; ++i)
            if (groups[static_cast<std::size_t>(i)] != user.groups.front())
                user.groups.push_back(groups[static_cast<std::size_t>(i)]);
    }
    return user;
}

bool change_directory(const std::string& path) {
    return ::chdir(path.c_str()) == 0;
}

AccessResult user_access(const UserIdentity& user, const std::string& path, unsigned wanted) {
    const std::string full = absolute(path);
    AccessResult result;
    // Each directory on the way, from the root down, must grant search.
    for (std::size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        // For /var/mail/box this gives /var, then /var/mail; the last component is checked after
        // the loop.
        std::string way = full.substr(0, slash);
        struct stat st {};
        if (::stat(way.c_str(), &st) != 0) return result;  // missing on the way
        if ((granted(user, st) & may_search) == 0) {
            result.refused = way;
            return result;
        }
    }
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return result;
    result.exists = true;
    // All wanted bits must be granted: reading and writing (6) against a granted 4 is refused,
    // while 0 passes for any existing path.
    if ((granted(user, st) & wanted) != wanted) {
        result.refused = full;
        return result;
    }
    result.allowed = true;
    return result;
}

std::optional<mode_t> permission_bits(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<mode_t>(st.st_mode & 07777);
}

}  // namespace vorlix::platform
