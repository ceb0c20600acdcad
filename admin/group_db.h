// The system's user and group databases, read with the reentrant lookups and
// judged by libpam's membership rule.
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

// libpam's rule: the group is the user's primary group, or lists the user.
bool is_member(const UserEntry &user, const GroupEntry &group);

} // namespace tervanauth::admin

#endif
