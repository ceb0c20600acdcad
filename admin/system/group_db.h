// The system's user and group databases, read with the reentrant lookups as
// libpam reads them. Membership by libpam's rule is NameCache's (name_cache.h).
#ifndef TERVANAUTH_ADMIN_GROUP_DB_H
#define TERVANAUTH_ADMIN_GROUP_DB_H

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tervanauth::admin
{

struct GroupEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

struct UserEntry {
    std::string name;
    uid_t uid = 0;
    gid_t primary_gid = 0;
};

std::optional<GroupEntry> group_by_name(const std::string &name);
std::optional<GroupEntry> group_by_id(gid_t gid);
std::optional<UserEntry> user_by_name(const std::string &name);

// The user's groups as getgrouplist reports them, the primary group first;
// empty when they cannot be had.
std::vector<gid_t> group_list_of(const UserEntry &user);

// How `user` is in `group`, for explanations: "primary group", "member of",
// "in the user's group list", or empty for none.
std::string membership_kind(const UserEntry &user, const GroupEntry &group);

} // namespace tervanauth::admin

#endif
