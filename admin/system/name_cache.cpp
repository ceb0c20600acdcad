/*
 * Answers membership questions from maps filled at the first request for each user, group name and
 * gid. A question resolves the user through answers() and the group through group_named() or
 * group_with_id(), then counts() applies the rule to both. Users and group members draw their
 * numbers from the same map, so a member list can be searched by the user's number.
 */
#include "system/name_cache.h"

#include <algorithm>

#include "group_list.h"
#include "membership.h"

namespace tervanauth::admin
{

NameCache::UserAnswers &NameCache::answers(std::string_view user)
{
    auto found = users_.find(user);
    if (found == users_.end()) {
        std::string name(user);
        UserAnswers answers;
        answers.id = number_of(name);
        answers.entry = user_by_name(name);
        // A user without an entry is kept as well, so the name services are not asked again.
        found = users_.emplace(std::move(name), std::move(answers)).first;
    }
    return found->second;
}

std::optional<NameCache::Group> NameCache::kept(const std::optional<GroupEntry> &entry)
{
    if (!entry)
        return std::nullopt;
    Group group;
    // Only groups with an entry take a number; one fetched both by name and by gid is kept twice,
    // under two numbers.
    group.number = groups_kept_++;
    group.gid = entry->gid;
    group.name = entry->name;
    for (const auto &member : entry->members)
        group.members.push_back(number_of(member));
    // counts() searches this list by halves, which needs it sorted.
    std::sort(group.members.begin(), group.members.end());
    return group;
}

std::uint32_t NameCache::number_of(std::string_view name)
{
    auto found = member_ids_.find(name);
    if (found == member_ids_.end())
        found = member_ids_.emplace(name, static_cast<std::uint32_t>(member_ids_.size())).first;
    return found->second;
}

bool NameCache::counts(UserAnswers &user, const Group *group)
{
    if (!user.entry || group == nullptr)
        return false;
    // The tests are passed as callables, so the group list is fetched only if the rule asks for
    // it.
    return counts_as_member(
        group->gid, user.entry->primary_gid,
        [&] { return std::binary_search(group->members.begin(), group->members.end(), user.id); },
        [&] {
            const auto &groups = group_list(user);
            return std::binary_search(groups.begin(), groups.end(), group->gid);
        });
}

const std::vector<gid_t> &NameCache::group_list(UserAnswers &user)
{
    if (!user.groups_fetched && user.entry) {
        user.groups = group_list_of(*user.entry);
        std::sort(user.groups.begin(), user.groups.end());
        // Set even when the fetch gave an empty list, so a failure is not retried.
        user.groups_fetched = true;
    }
    return user.groups;
}

const std::optional<NameCache::Group> &NameCache::group_named(std::string_view name)
{
    auto found = by_name_.find(name);
    if (found == by_name_.end()) {
        std::string key(name);
        found = by_name_.emplace(key, kept(group_by_name(key))).first;
    }
    return found->second;
}

const std::optional<NameCache::Group> &NameCache::group_with_id(gid_t gid)
{
    auto found = by_id_.find(gid);
    if (found == by_id_.end())
        found = by_id_.emplace(gid, kept(group_by_id(gid))).first;
    return found->second;
}

bool NameCache::in_group_by_name(UserAnswers &user, std::string_view group)
{
    const auto &found = group_named(group);
    return counts(user, found ? &*found : nullptr);
}

bool NameCache::in_group_by_id(UserAnswers &user, gid_t gid)
{
    const auto &found = group_with_id(gid);
    return counts(user, found ? &*found : nullptr);
}

const NameCache::Group *NameCache::group_of_item(std::string_view item)
{
    // An item that parses as an id is looked up by gid only, not as a name as well.
    const auto gid = parse_group_id(item);
    const auto &found = gid ? group_with_id(*gid) : group_named(item);
    return found ? &*found : nullptr;
}

bool NameCache::in_group_by_name(const std::string &user, const std::string &group)
{
    return in_group_by_name(answers(user), group);
}

bool NameCache::in_group_by_id(const std::string &user, gid_t gid)
{
    return in_group_by_id(answers(user), gid);
}

} // namespace tervanauth::admin
