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

// libpam's rule (pam_modutil_user_in_group_nam_nam and _nam_gid), asked of
// the same name services in the same order: the group is the user's primary
// group, or lists the user, or is in the user's group list (getgrouplist, as
// initgroups and SSSD or directory setups report it). A user or group without
// an entry is no member.
bool user_in_group_by_name(const std::string &user, const std::string &group);
bool user_in_group_by_id(const std::string &user, gid_t gid);

// The user's groups as getgrouplist reports them, the primary group first;
// empty when they cannot be had.
std::vector<gid_t> group_list_of(const UserEntry &user);

// How `user` is in `group`, for explanations: "primary group", "member of",
// "in the user's group list", or empty for none.
std::string membership_kind(const UserEntry &user, const GroupEntry &group);

} // namespace tervanauth::admin

#endif
