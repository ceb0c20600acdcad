#include "system/group_db.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>

#include "membership.h"

namespace tervanauth::admin
{
namespace
{

// Calls `lookup(buffer, size)`, a getXXX_r call that copies what it found,
// with a buffer that grows while the entry does not fit, up to libpam's
// limit: an entry larger than libpam can hold is no entry to the module.
// Name services say so in one of two ways: glibc's own modules return
// ERANGE, others (such as nss_wrapper) return -1 with errno ERANGE.
template <typename Lookup> void with_growing_buffer(Lookup &&lookup)
{
    std::vector<char> buffer(1024);
    for (;;) {
        errno = 0;
        const int error = lookup(buffer.data(), buffer.size());
        const bool too_small = error == ERANGE || (error == -1 && errno == ERANGE);
        if (!too_small || buffer.size() >= kLargestEntryBuffer)
            return;
        buffer.resize(buffer.size() * 2);
    }
}

GroupEntry copy_of(const group &found)
{
    GroupEntry entry{found.gr_name, found.gr_gid, {}};
    for (char **member = found.gr_mem; member != nullptr && *member != nullptr; ++member)
        entry.members.emplace_back(*member);
    return entry;
}

// A group found by `lookup`, getgrnam_r or getgrgid_r bound to its key.
template <typename Lookup> std::optional<GroupEntry> find_group(Lookup &&lookup)
{
    std::optional<GroupEntry> result;
    with_growing_buffer([&](char *buffer, std::size_t size) {
        group entry{};
        group *found = nullptr;
        const int error = lookup(&entry, buffer, size, &found);
        if (error == 0 && found != nullptr)
            result = copy_of(entry);
        return error;
    });
    return result;
}

} // namespace

std::optional<GroupEntry> group_by_name(const std::string &name)
{
    return find_group([&](group *entry, char *buffer, std::size_t size, group **found) {
        return getgrnam_r(name.c_str(), entry, buffer, size, found);
    });
}

std::optional<GroupEntry> group_by_id(gid_t gid)
{
    return find_group([&](group *entry, char *buffer, std::size_t size, group **found) {
        return getgrgid_r(gid, entry, buffer, size, found);
    });
}

std::optional<UserEntry> user_by_name(const std::string &name)
{
    std::optional<UserEntry> result;
    with_growing_buffer([&](char *buffer, std::size_t size) {
        passwd entry{};
        passwd *found = nullptr;
        const int error = getpwnam_r(name.c_str(), &entry, buffer, size, &found);
        if (error == 0 && found != nullptr)
            result = UserEntry{entry.pw_name, entry.pw_uid, entry.pw_gid};
        return error;
    });
    return result;
}

std::vector<gid_t> group_list_of(const UserEntry &user)
{
    std::vector<gid_t> groups(64);
    for (;;) {
        const int size = static_cast<int>(groups.size());
        int count = size;
        if (getgrouplist(user.name.c_str(), user.primary_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        const int next = next_group_list_size(size, count);
        if (next == 0)
            return {};
        groups.resize(static_cast<std::size_t>(next));
    }
}

std::string membership_kind(const UserEntry &user, const GroupEntry &group)
{
    const Membership kind = membership_by_rule(
        group.gid, user.primary_gid,
        [&] {
            return std::find(group.members.begin(), group.members.end(), user.name) !=
                   group.members.end();
        },
        [&] {
            const auto groups = group_list_of(user);
            return std::find(groups.begin(), groups.end(), group.gid) != groups.end();
        });
    switch (kind) {
    case Membership::PrimaryGroup:
        return "primary group";
    case Membership::Listed:
        return "member of";
    case Membership::InGroupList:
        return "in the user's group list";
    case Membership::None:
        break;
    }
    return "";
}

} // namespace tervanauth::admin
