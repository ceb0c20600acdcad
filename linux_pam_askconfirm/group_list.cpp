/*
 * Reads one list item in a single pass, giving its numeric group id or nothing when it must count
 * as a name.
 */
#include "group_list.h"

#include <cstdint>

#include "ascii.h"

namespace tervanauth
{

std::optional<gid_t> parse_group_id(std::string_view item)
{
    std::size_t i = 0;
    while (i < item.size() && is_ascii_space(item[i]))
        ++i;
    bool negative = false;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) {
        negative = item[i] == '-';
        ++i;
    }
    if (i == item.size())
        return std::nullopt; // no digits: strtoul converts nothing

    constexpr std::uint64_t kMax = UINT32_MAX;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < item.size(); ++i) {
        // One stray character, even a trailing space, makes the whole item a name: "12a" gives
        // nothing.
        if (item[i] < '0' || item[i] > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(item[i] - '0');
        if (magnitude > kMax) {
            // Scanning goes on, since a later non-digit still makes the item a name.
            overflow = true;
            magnitude = kMax; // keeps the product in range; the value is settled
        }
    }
    // Returned before the sign is applied: "-4294967296" gives 4294967295, while "-1" wraps to it
    // below.
    if (overflow)
        return static_cast<gid_t>(kMax);
    const auto value = static_cast<std::uint32_t>(magnitude);
    return static_cast<gid_t>(negative ? 0U - value : value);
}

} // namespace tervanauth
