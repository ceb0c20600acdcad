// The user's side fetched once: how often each lookup runs, and entries that
// need a larger buffer, whichever way the name service says so.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fetched_groups.h"

namespace
{

using tervanauth::FetchedGroups;
using tervanauth::GroupLookups;

// A name service of fakes: every group "gN" has id N and lists nobody; the
// user's group list is the primary group, 7, and 98 more from 1000 on (more
// than the first list buffer holds). An entry needs `needed` bytes of buffer.
struct FakeService {
    static inline int list_calls = 0;
    static inline int entry_calls = 0;
    static inline std::size_t needed = 0;
    static inline bool errno_convention = false; // -1 and errno, as nss_wrapper
    static inline char name[32];
    static constexpr gid_t kNotFound = 60;

    static int group_list(const char *, gid_t primary, gid_t *groups, int *count)
    {
        ++list_calls;
        constexpr int kListed = 100;
        if (*count < kListed) {
            *count = kListed;
            return -1;
        }
        groups[0] = primary;
        groups[1] = 7;
        for (int i = 2; i < kListed; ++i)
            groups[i] = static_cast<gid_t>(1000 + i);
        *count = kListed;
        return kListed;
    }

    static int fill(gid_t gid, group *entry, char *, std::size_t size, group **result)
    {
        ++entry_calls;
        *result = nullptr;
        if (size < needed) {
            if (errno_convention) {
                errno = ERANGE;
                return -1;
            }
            return ERANGE;
        }
        static char *no_members[] = {nullptr};
        // g50 lists names that only begin or end like olga's; g51 lists her.
        static char ol[] = "ol", olgax[] = "olgax", capital[] = "Olga", olga[] = "olga";
        static char *near_names[] = {ol, olgax, capital, nullptr};
        static char *with_olga[] = {ol, olga, nullptr};
        std::snprintf(name, sizeof name, "g%u", static_cast<unsigned>(gid));
        entry->gr_name = name;
        entry->gr_gid = gid == kNotFound ? 7 : gid;
        entry->gr_mem = gid == 50 ? near_names : gid == 51 ? with_olga : no_members;
        // glibc's files backend answers a missing group with 0 and a null
        // result, the entry left holding the last line it read.
        *result = gid == kNotFound ? nullptr : entry;
        return 0;
    }

    static int by_name(const char *group_name, group *entry, char *buffer, std::size_t size,
                       group **result)
    {
        return fill(static_cast<gid_t>(std::stoul(group_name + 1)), entry, buffer, size, result);
    }

    static int by_id(gid_t gid, group *entry, char *buffer, std::size_t size, group **result)
    {
        return fill(gid, entry, buffer, size, result);
    }

    static GroupLookups lookups()
    {
        list_calls = 0;
        entry_calls = 0;
        needed = 0;
        errno_convention = false;
        GroupLookups out;
        out.group_list = group_list;
        out.group_by_name = by_name;
        out.group_by_id = by_id;
        return out;
    }
};

TEST(FetchedGroupsTest, TheGroupListIsFetchedOnceAndEachItemLookedUpOnce)
{
    const GroupLookups lookups = FakeService::lookups();
    FetchedGroups groups(lookups, "olga", 5);
    for (int item = 10; item < 30; ++item)
        EXPECT_FALSE(groups.in_group_by_name(("g" + std::to_string(item)).c_str()));
    EXPECT_TRUE(groups.in_group_by_id(7));      // in the group list only
    EXPECT_TRUE(groups.in_group_by_name("g5")); // the primary group
    EXPECT_EQ(groups.list_fetches(), 1);
    EXPECT_EQ(FakeService::list_calls, 2); // once too small, once whole
    EXPECT_EQ(FakeService::entry_calls, 22);
}

// A group list that fails without asking for more room is given up at once,
// as libpam gives it up: the user counts for no group by the list.
TEST(FetchedGroupsTest, AListThatFailsWithoutAskingForMoreIsGivenUp)
{
    GroupLookups lookups = FakeService::lookups();
    static int calls = 0;
    calls = 0;
    lookups.group_list = [](const char *, gid_t, gid_t *, int *) {
        ++calls;
        return -1;
    };
    FetchedGroups groups(lookups, "olga", 5);
    EXPECT_FALSE(groups.in_group_by_id(7));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(groups.in_group_by_id(5)) << "the primary group needs no list";
}

// libpam gives up on a user of 65,536 groups or more: one fewer is fetched
// whole, that many counts for no group by the list.
TEST(FetchedGroupsTest, AListOfLibpamsLimitIsGivenUp)
{
    static int needed = 0;
    static int calls = 0;
    GroupLookups lookups = FakeService::lookups();
    lookups.group_list = [](const char *, gid_t primary, gid_t *groups, int *count) {
        ++calls;
        if (*count < needed) {
            *count = needed;
            return -1;
        }
        for (int i = 0; i < needed; ++i)
            groups[i] = i == 0 ? primary : static_cast<gid_t>(100000 + i);
        *count = needed;
        return needed;
    };
    for (const auto &[groups_of_user, member] :
         std::vector<std::pair<int, bool>>{{65535, true}, {65536, false}}) {
        needed = groups_of_user;
        calls = 0;
        FetchedGroups groups(lookups, "olga", 5);
        EXPECT_EQ(groups.in_group_by_id(static_cast<gid_t>(100000 + groups_of_user - 1)), member)
            << groups_of_user;
        EXPECT_EQ(calls, member ? 2 : 1) << groups_of_user;
    }
}

// A member is named whole: a name that only begins or ends like the user's
// is another user.
TEST(FetchedGroupsTest, AMemberCountsOnlyByTheWholeName)
{
    const GroupLookups lookups = FakeService::lookups();
    FetchedGroups groups(lookups, "olga", 5);
    EXPECT_FALSE(groups.in_group_by_id(50));
    EXPECT_FALSE(groups.in_group_by_name("g50"));
    EXPECT_TRUE(groups.in_group_by_id(51));
    FetchedGroups named_ol(lookups, "ol", 5);
    EXPECT_TRUE(named_ol.in_group_by_id(50));
}

// Success with a null result is no entry, whatever the entry holds.
TEST(FetchedGroupsTest, ANullResultIsNoEntry)
{
    const GroupLookups lookups = FakeService::lookups();
    FetchedGroups groups(lookups, "olga", 5);
    EXPECT_TRUE(groups.in_group_by_id(7)) << "the user is in group 7, which the entry is left as";
    EXPECT_FALSE(groups.in_group_by_id(FakeService::kNotFound));
    EXPECT_FALSE(groups.in_group_by_name("g60"));
}

TEST(FetchedGroupsTest, AnEntryLargerThanTheBufferIsLookedUpAgainInEitherConvention)
{
    for (const bool errno_convention : {false, true}) {
        GroupLookups lookups = FakeService::lookups();
        FakeService::needed = 100'000;
        FakeService::errno_convention = errno_convention;
        FetchedGroups groups(lookups, "olga", 5);
        EXPECT_TRUE(groups.in_group_by_id(7)) << "errno convention: " << errno_convention;
        EXPECT_TRUE(groups.in_group_by_name("g7")) << "errno convention: " << errno_convention;
    }
}

TEST(FetchedGroupsTest, AnEntryLargerThanLibpamsLimitIsNoEntry)
{
    GroupLookups lookups = FakeService::lookups();
    FakeService::needed = tervanauth::kLargestEntryBuffer + 1;
    FetchedGroups groups(lookups, "olga", 5);
    EXPECT_FALSE(groups.in_group_by_id(7));
    EXPECT_FALSE(groups.in_group_by_name("g5"));
}

} // namespace
