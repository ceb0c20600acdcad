#include "name_cache.h"

#include <algorithm>

#include "fetched_groups.h"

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
    group.members.insert(entry->members.begin(), entry->members.end());
    return group;
}

const std::vector<gid_t> &NameCache::group_list(const UserEntry &user)
{
    auto found = lists_.find(user.name);
    if (found == lists_.end()) {
        std::vector<gid_t> groups = group_list_of(user);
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
    return counts_as_member(
        group->gid, account->primary_gid, [&] { return group->members.count(account->name) > 0; },
        [&] {
            const auto &groups = group_list(*account);
            return std::binary_search(groups.begin(), groups.end(), group->gid);
        });
}

bool NameCache::in_group_by_name(const std::string &user, const std::string &group)
{
    auto found = by_name_.find(group);
    if (found == by_name_.end())
        found = by_name_.emplace(group, kept(group_by_name(group))).first;
    return counts(user, found->second);
}

bool NameCache::in_group_by_id(const std::string &user, gid_t gid)
{
    auto found = by_id_.find(gid);
    if (found == by_id_.end())
        found = by_id_.emplace(gid, kept(group_by_id(gid))).first;
    return counts(user, found->second);
}

} // namespace tervanauth::admin
