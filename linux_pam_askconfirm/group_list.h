// Group lists of the access table: comma-separated items, each a decimal group
// id or a group name.
#ifndef TERVANAUTH_GROUP_LIST_H
#define TERVANAUTH_GROUP_LIST_H

#include <optional>
#include <string_view>
#include <sys/types.h>

#include "c_string.h"

namespace tervanauth
{

// The group id an item stands for, when the whole item reads as an unsigned
// decimal number by strtoul's rules for a 32-bit unsigned long: leading white
// space, an optional sign, digits; a magnitude above 4294967295 becomes
// 4294967295 and a minus sign negates modulo 2^32. Otherwise the item is a name.
std::optional<gid_t> parse_group_id(std::string_view item);

// Calls `on_item` with each non-empty item of `list`, in order, until it
// returns true; answers whether one did. Items are not trimmed.
template <typename OnItem> bool any_group_item(std::string_view list, OnItem &&on_item)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto item = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (!item.empty() && on_item(item))
            return true;
    }
    return false;
}

// Asks `is_member_by_id(gid_t)` or `is_member_by_name(const char *)` about each
// item of `list`, in order; answers member at the first yes, and puts the item
// that matched in `matched` when given. A name that needs memory it cannot
// have counts as not a member.
template <typename ById, typename ByName>
bool group_list_has_member(std::string_view list, ById &&is_member_by_id,
                           ByName &&is_member_by_name, std::string_view *matched = nullptr)
{
    return any_group_item(list, [&](std::string_view item) {
        bool member = false;
        if (const auto gid = parse_group_id(item)) {
            member = static_cast<bool>(is_member_by_id(*gid));
        } else {
            const CString name(item);
            member = name.get() != nullptr && static_cast<bool>(is_member_by_name(name.get()));
        }
        if (member && matched != nullptr)
            *matched = item;
        return member;
    });
}

} // namespace tervanauth

#endif
