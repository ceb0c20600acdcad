/*
 * Answers user and group questions from maps that are filled on first use and never emptied. A
 * lookup that finds nothing is stored as an empty optional, so a missing name is not searched for
 * again. Membership questions first fetch the group, then the account, and leave the verdict to
 * counts_as_member. The references handed out stay valid because inserting into a std::map moves
 * no element.
 */
#include "name_cache.h"

#include <algorithm>

#include "membership.h"

namespace tervanauth::admin
{

const std::optional<UserEntry> &NameCache::user(const std::string &name)
{
    auto found = users_.find(name);
    if (found == users_.end())
        found = users_.emplace(name, user_by_name(name)).first;
    return found->second;
}

std::optional<NameCache::Group> NameCache::kept(const std::optional<GroupEntry> &entry)
{
    if (!entry)
        return std::nullopt;
    Group group;
    group.gid = entry->gid;
    // The member list becomes a set, so a membership test need not scan a large group.
    group.members.insert(entry->members.begin(), entry->members.end());
    return group;
}

const std::vector<gid_t> &NameCache::group_list(const UserEntry &user)
{
    auto found = lists_.find(user.name);
    if (found == lists_.end()) {
        std::vector<gid_t> groups = group_list_of(user);
        // counts() searches this list with binary_search, which needs it sorted.
        std::sort(groups.begin(), groups.end());
        found = lists_.emplace(user.name, std::move(groups)).first;
    }
    return found->second;
}

bool NameCache::counts(const std::string &user, const std::optional<Group> &group)
{
    const auto &account = this->user(user);
    if (!account || !group)
        return false;
    // Both tests are passed as callables: the user's group list is fetched only if the second one
    // is called.
    return counts_as_member(
        group->gid, account->primary_gid, [&] { return group->members.count(account->name) > 0; },
        [&] {
            const auto &groups = group_list(*account);
            return std::binary_search(groups.begin(), groups.end(), group->gid);
        });
}

const std::optional<NameCache::Group> &NameCache::group_named(const std::string &name)
{
    auto found = by_name_.find(name);
    if (found == by_name_.end())
        found = by_name_.emplace(name, kept(group_by_name(name))).first;
    return found->second;
}

const std::optional<NameCache::Group> &NameCache::group_with_id(gid_t gid)
{
    auto found = by_id_.find(gid);
    // Kept apart from by_name_: a group asked for by name and by id is looked up twice.
    if (found == by_id_.end())
        found = by_id_.emplace(gid, kept(group_by_id(gid))).first;
    return found->second;
}

bool NameCache::in_group_by_name(const std::string &user, const std::string &group)
{
    return counts(user, group_named(group));
}

bool NameCache::in_group_by_id(const std::string &user, gid_t gid)
{
    return counts(user, group_with_id(gid));
}

std::optional<gid_t> NameCache::gid_of_group(const std::string &name)
{
    const auto &group = group_named(name);
    return group ? std::optional<gid_t>(group->gid) : std::nullopt;
}

bool NameCache::has_group_id(gid_t gid)
{
    return group_with_id(gid).has_value();
}

} // namespace tervanauth::admin
