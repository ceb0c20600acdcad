#include "fetched_groups.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tervanauth
{
namespace
{

// Entry buffers grow from here while an entry does not fit. A group of 5,000
// members is about 60 KiB, and through a directory each lookup again with a
// larger buffer is another search: start where most groups fit at once.
constexpr std::size_t kFirstBufferSize = std::size_t{64} * 1024;
constexpr int kFirstListSize = 64;

} // namespace

GroupLookups libc_group_lookups()
{
    GroupLookups lookups;
    lookups.group_list = ::getgrouplist;
    lookups.group_by_name = ::getgrnam_r;
    lookups.group_by_id = ::getgrgid_r;
    return lookups;
}

FetchedGroups::FetchedGroups(const GroupLookups &lookups, const char *user, gid_t primary_gid)
    : lookups_(lookups), user_(user), primary_gid_(primary_gid)
{
}

FetchedGroups::~FetchedGroups()
{
    std::free(buffer_);
    std::free(groups_);
}

// Runs `lookup(entry, buffer, size, result)`, a getgrXXX_r call, with a
// buffer that grows while the entry does not fit. Name services say so in
// one of two ways: glibc's own modules return ERANGE, others (nss_wrapper)
// return -1 with errno ERANGE. Any other failure is no entry, as libpam has it.
template <typename Lookup> FetchedGroups::Found FetchedGroups::find_entry(Lookup &&lookup)
{
    for (;;) {
        if (buffer_ == nullptr) {
            buffer_size_ = kFirstBufferSize;
            buffer_ = static_cast<char *>(std::malloc(buffer_size_));
            if (buffer_ == nullptr)
                return Found::None;
        }
        group *result = nullptr;
        errno = 0;
        const int error = lookup(&entry_, buffer_, buffer_size_, &result);
        if (error == 0)
            return result != nullptr ? Found::Entry : Found::None;
        const bool too_small = error == ERANGE || (error == -1 && errno == ERANGE);
        if (!too_small || buffer_size_ >= kLargestEntryBuffer)
            return Found::None;
        std::free(buffer_);
        buffer_size_ *= 2;
        buffer_ = static_cast<char *>(std::malloc(buffer_size_));
        if (buffer_ == nullptr)
            return Found::None;
    }
}

bool FetchedGroups::in_group_list(gid_t gid)
{
    if (!list_fetched_) {
        list_fetched_ = true;
        ++list_fetches_;
        for (int size = kFirstListSize; size > 0;) {
            auto *groups =
                static_cast<gid_t *>(std::malloc(sizeof(gid_t) * static_cast<std::size_t>(size)));
            if (groups == nullptr)
                break;
            int count = size;
            if (lookups_.group_list(user_, primary_gid_, groups, &count) >= 0) {
                groups_ = groups;
                group_count_ = count;
                break;
            }
            std::free(groups);
            size = next_group_list_size(size, count);
        }
    }
    for (int i = 0; i < group_count_; ++i)
        if (groups_[i] == gid)
            return true;
    return false;
}

bool FetchedGroups::counts(const group &entry)
{
    const auto lists_user = [&] {
        for (char **member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
            if (std::strcmp(*member, user_) == 0)
                return true;
        return false;
    };
    return counts_as_member(entry.gr_gid, primary_gid_, lists_user,
                            [&] { return in_group_list(entry.gr_gid); });
}

bool FetchedGroups::in_group_by_id(gid_t gid)
{
    const Found found =
        find_entry([&](group *entry, char *buffer, std::size_t size, group **result) {
            return lookups_.group_by_id(gid, entry, buffer, size, result);
        });
    return found == Found::Entry && counts(entry_);
}

bool FetchedGroups::in_group_by_name(const char *name)
{
    const Found found =
        find_entry([&](group *entry, char *buffer, std::size_t size, group **result) {
            return lookups_.group_by_name(name, entry, buffer, size, result);
        });
    return found == Found::Entry && counts(entry_);
}

} // namespace tervanauth
