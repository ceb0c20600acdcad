// Group-list reading against libc: the items asked about are exactly the
// non-empty comma-separated items in order, stopping at the member; an item is
// an id exactly when strtoul (base 10) consumes all of it, with the value that
// a 32-bit strtoul gives.
//
// Input: one byte choosing which asked item answers "member" (0: none), then
// the list, up to its first NUL (a list is a C string).
#include "group_list.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

std::optional<gid_t> reference_id(const std::string &item)
{
    errno = 0;
    char *end = nullptr;
    const unsigned long value = std::strtoul(item.c_str(), &end, 10);
    if (end == item.c_str() || end != item.c_str() + item.size())
        return std::nullopt;
    const char *first = item.c_str() + std::strspn(item.c_str(), " \t\n\v\f\r");
    const bool negative = *first == '-';
    const unsigned long magnitude = negative ? 0UL - value : value;
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return UINT32_MAX;
    return static_cast<gid_t>(negative ? 0U - static_cast<std::uint32_t>(magnitude)
                                       : static_cast<std::uint32_t>(magnitude));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t member_at = data[0];
    const std::string list(reinterpret_cast<const char *>(data + 1),
                           strnlen(reinterpret_cast<const char *>(data + 1), size - 1));

    std::vector<std::string> asked;
    const auto answer = [&](std::string text) {
        asked.push_back(std::move(text));
        return asked.size() == member_at;
    };
    std::vector<std::optional<gid_t>> ids;
    const bool member = tervanauth::group_list_has_member(
        list,
        [&](gid_t gid) {
            ids.emplace_back(gid);
            return answer("#" + std::to_string(gid));
        },
        [&](const char *name) {
            ids.emplace_back(std::nullopt);
            return answer(name);
        });

    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start)
            items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    const std::size_t expected_asks =
        member_at >= 1 && member_at <= items.size() ? member_at : items.size();
    if (asked.size() != expected_asks || member != (member_at >= 1 && member_at <= items.size()))
        std::abort();
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto id = reference_id(items[i]);
        if (id != ids[i] || (!id && asked[i] != items[i]) ||
            (id && asked[i] != "#" + std::to_string(*id)))
            std::abort();
    }
    return 0;
}
