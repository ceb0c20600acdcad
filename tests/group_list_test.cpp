/*
 * Checks how a comma-separated group list is read: which items count as numeric ids, and which
 * membership questions a list leads to. One table of cases feeds single items to parse_group_id.
 * The other runs whole lists through group_list_has_member with two recording callbacks, one for
 * ids and one for names, then compares both the verdict and the exact sequence of questions.
 */
#include "group_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{

using tervanauth::group_list_has_member;
using tervanauth::parse_group_id;

struct IdCase {
    const char *item;
    // nullopt marks an item that is not a number as a whole; in a list it is asked about by name.
    std::optional<gid_t> expected;
};

void PrintTo(const IdCase &c, std::ostream *os)
{
    *os << '"' << c.item << '"';
}

class GroupIdTest : public testing::TestWithParam<IdCase>
{
};

TEST_P(GroupIdTest, ReadsAnItemAsStrtoulWould)
{
    EXPECT_EQ(parse_group_id(GetParam().item), GetParam().expected)
        << '"' << GetParam().item << '"';
}

// The expected values follow strtoul in base 10 with a 32-bit result. A minus sign wraps, so
// "-4294967295" gives 2^32 - 4294967295 = 1, while a magnitude over 4294967295 saturates there,
// with or without the sign. Leading white space is accepted, trailing is not.
INSTANTIATE_TEST_SUITE_P(Items, GroupIdTest,
                         testing::Values(IdCase{"1001", 1001}, IdCase{"0", 0},
                                         IdCase{" 1001", 1001}, IdCase{"\t\n\v\f\r1001", 1001},
                                         IdCase{"+1001", 1001}, IdCase{"-1", 4294967295U},
                                         IdCase{"-4294967295", 1},
                                         IdCase{"4294967295", 4294967295U},
                                         IdCase{"4294967296", 4294967295U},
                                         IdCase{"99999999999999999999999", 4294967295U},
                                         IdCase{"-4294967296", 4294967295U}, IdCase{"007", 7},
                                         IdCase{"1001 ", std::nullopt}, IdCase{"10x", std::nullopt},
                                         IdCase{"wheel", std::nullopt}, IdCase{"+", std::nullopt},
                                         IdCase{"-", std::nullopt}, IdCase{" ", std::nullopt},
                                         IdCase{"+-1", std::nullopt}, IdCase{"0x10", std::nullopt},
                                         IdCase{"1 2", std::nullopt}));

// Records what the membership test was asked, and answers yes for one item.
struct Asked {
    std::vector<std::string> questions;
    // Compared with the whole question, prefix included, so "name b" matches only a lookup by
    // name; an empty string matches no question.
    std::string member;

    bool has_member(const std::string &list)
    {
        return group_list_has_member(
            list,
            [&](gid_t gid) {
                questions.push_back("gid " + std::to_string(gid));
                return questions.back() == member;
            },
            [&](const char *name) {
                questions.push_back("name " + std::string(name));
                return questions.back() == member;
            });
    }
};

struct ListCase {
    const char *list;
    const char *member;
    bool expected;
    // Compared whole and in order, so a question asked after the match fails the case too.
    std::vector<std::string> asked;
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << '"' << c.list << '"';
}

class GroupListTest : public testing::TestWithParam<ListCase>
{
};

TEST_P(GroupListTest, AsksEachItemInOrderUntilOneMatches)
{
    const ListCase &c = GetParam();
    Asked asked{{}, c.member};
    EXPECT_EQ(asked.has_member(c.list), c.expected) << '"' << c.list << '"';
    EXPECT_EQ(asked.questions, c.asked) << '"' << c.list << '"';
}

// Empty items raise no question. In "1001 , 1001,-1" the trailing space turns the first item into
// a name.
INSTANTIATE_TEST_SUITE_P(
    Lists, GroupListTest,
    testing::Values(ListCase{"wheel,,1001", "", false, {"name wheel", "gid 1001"}},
                    ListCase{",,", "", false, {}}, ListCase{"", "", false, {}},
                    ListCase{",wheel,", "name wheel", true, {"name wheel"}},
                    ListCase{"a,b,c", "name b", true, {"name a", "name b"}},
                    ListCase{
                        "1001 , 1001,-1", "", false, {"name 1001 ", "gid 1001", "gid 4294967295"}},
                    ListCase{"ops team,%s", "name %s", true, {"name ops team", "name %s"}}));

} // namespace
