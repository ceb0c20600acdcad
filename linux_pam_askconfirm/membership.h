// libpam's rule for whether a user is in a group, and the limits it keeps:
// the one rule the module's "grouplist" path and the tool both decide by.
#ifndef TERVANAUTH_MEMBERSHIP_H
#define TERVANAUTH_MEMBERSHIP_H

#include <cstddef>
#include <sys/types.h>

namespace tervanauth
{

// libpam gives up on a user with this many groups or more.
inline constexpr int kMostGroupsInList = 65536;

// libpam's rule for a group list that did not fit: getgrouplist failed with
// room for `tried` groups and asked for `needed`. The size to try next, or 0
// to give up as libpam does: when the count did not move, or reached
// kMostGroupsInList. The user then counts for no group by the list.
constexpr int next_group_list_size(int tried, int needed)
{
    return needed > 0 && needed != tried && needed < kMostGroupsInList ? needed : 0;
}

// The largest buffer libpam lends an entry lookup: an entry that needs more
// (a group of some 12,000 members) is no entry to libpam, so a member of
// such a group counts for none. The same limit here gives the same verdict.
inline constexpr std::size_t kLargestEntryBuffer = std::size_t{256} * 1024;

// How a user is in a group by libpam's rule, the first way that holds.
enum class Membership { None, PrimaryGroup, Listed, InGroupList };

// libpam's rule once a group's entry is found, in libpam's order: the user's
// primary group, a group that lists the user, or one in the user's group
// list. `lists_user()` and `in_group_list()` are asked only as far as needed:
// the group list may cost a search.
template <typename ListsUser, typename InGroupList>
Membership membership_by_rule(gid_t group_gid, gid_t primary_gid, ListsUser &&lists_user,
                              InGroupList &&in_group_list)
{
    if (group_gid == primary_gid)
        return Membership::PrimaryGroup;
    if (lists_user())
        return Membership::Listed;
    return in_group_list() ? Membership::InGroupList : Membership::None;
}

// Whether the rule counts the user a member at all.
template <typename ListsUser, typename InGroupList>
bool counts_as_member(gid_t group_gid, gid_t primary_gid, ListsUser &&lists_user,
                      InGroupList &&in_group_list)
{
    return membership_by_rule(group_gid, primary_gid, lists_user, in_group_list) !=
           Membership::None;
}

} // namespace tervanauth

#endif
