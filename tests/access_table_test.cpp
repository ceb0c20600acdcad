#include "access_table.h"
#include "memory_table.h"
#include "program_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace
{

struct Row {
    std::optional<std::string> nopromptgroups;
    std::optional<std::string> promptgroups;
    bool operator==(const Row &) const = default;
};

std::optional<std::string> text_of(const char *list)
{
    return list != nullptr ? std::optional<std::string>(list) : std::nullopt;
}

// Looks `name` up in a table held in memory; nothing when no row is found.
std::optional<Row> look_up(const std::string &table, const std::string &name)
{
    const tervanauth::testing::MemoryTable file(table);
    tervanauth::ScopedAuthInfo info;
    const bool found =
        tervanauth::find_program_entry(file.get(), name.c_str(), name.size(), info.get());
    if (!found) {
        EXPECT_EQ(info->promptgroups, nullptr);
        EXPECT_EQ(info->nopromptgroups, nullptr);
        return std::nullopt;
    }
    return Row{text_of(info->nopromptgroups), text_of(info->promptgroups)};
}

struct LookupCase {
    const char *what;
    std::string table;
    std::string name;
    std::optional<Row> expected;
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.what;
}

const Row kNotPrompted{"a", std::nullopt};
const Row kPrompted{std::nullopt, "b"};

class LookupTest : public testing::TestWithParam<LookupCase>
{
};

TEST_P(LookupTest, FindsTheRowTheOrderedScanReaches)
{
    const LookupCase &c = GetParam();
    EXPECT_EQ(look_up(c.table, c.name), c.expected) << c.what;
}

const std::string kPrefixPair = "alpha\tNOPROMPTGROUPS=a\nalphabet\tPROMPTGROUPS=b\n";

INSTANTIATE_TEST_SUITE_P(
    Table, LookupTest,
    testing::Values(
        LookupCase{"a name finds its own row, not a longer one", kPrefixPair, "alpha",
                   kNotPrompted},
        LookupCase{"the TAB after a shorter name sorts it first", kPrefixPair, "alphabet",
                   kPrompted},
        LookupCase{"a name that is a prefix of a row but has none", kPrefixPair, "alp",
                   std::nullopt},
        LookupCase{"the scan stops at the first greater line", "gamma\tNOPROMPTGROUPS=a\n", "beta",
                   std::nullopt},
        LookupCase{"a stray line hides the rows after it that sort before it",
                   "zzz\nmonitor\tNOPROMPTGROUPS=a\n", "monitor", std::nullopt},
        LookupCase{"a comment anywhere is skipped, even one that sorts after",
                   "# zzz\nalpha\tNOPROMPTGROUPS=x\n#zzz\nmonitor\tNOPROMPTGROUPS=a\n", "monitor",
                   kNotPrompted},
        LookupCase{"a comment that sorts after the name stands before its row",
                   "#zzz\n!bang\tNOPROMPTGROUPS=a\n", "!bang", kNotPrompted},
        LookupCase{"blank lines sort first and are passed", "\n\nmonitor\tNOPROMPTGROUPS=a\n",
                   "monitor", kNotPrompted},
        LookupCase{"only the first row for a name counts",
                   "monitor\tPROMPTGROUPS=b\nmonitor\tNOPROMPTGROUPS=a\n", "monitor", kPrompted},
        LookupCase{"a row out of order is missed",
                   "beta\tNOPROMPTGROUPS=x\nalpha\tNOPROMPTGROUPS=a\n", "alpha", std::nullopt},
        LookupCase{"names compare case-sensitively", "Monitor\tNOPROMPTGROUPS=a\n", "monitor",
                   std::nullopt},
        LookupCase{"bytes compare unsigned",
                   "\xe9t\xe9\tNOPROMPTGROUPS=x\nzeta\tNOPROMPTGROUPS=a\n", "zeta", std::nullopt},
        LookupCase{"the name alone at the end of the file is not a row", "monitor", "monitor",
                   std::nullopt},
        LookupCase{"an empty file", "", "monitor", std::nullopt},
        LookupCase{"keys in any letter case", "monitor\tpromptgroups=b\tNoPromptGroups=a\n",
                   "monitor", Row{"a", "b"}},
        LookupCase{"an empty value is an empty list, not an absent one", "monitor\tPROMPTGROUPS=\n",
                   "monitor", Row{std::nullopt, ""}},
        LookupCase{"fields that only resemble a key are ignored",
                   "monitor\tXPROMPTGROUPS=a\tPROMPTGROUPS\tNOPROMPTGROUP=c\tPROMPTGROUPS =d\n",
                   "monitor", Row{}},
        LookupCase{"the name and a TAB only", "monitor\t\n", "monitor", Row{}},
        LookupCase{"the last copy of a key wins", "monitor\tPROMPTGROUPS=a\tPROMPTGROUPS=b\n",
                   "monitor", Row{std::nullopt, "b"}},
        LookupCase{"runs of TABs separate like one",
                   "monitor\t\t\tNOPROMPTGROUPS=a\t\t\tPROMPTGROUPS=b\t\t\n", "monitor",
                   Row{"a", "b"}},
        LookupCase{"CR LF line ends leave no CR in the values",
                   "monitor\tNOPROMPTGROUPS=a\tPROMPTGROUPS=b\r\n", "monitor", Row{"a", "b"}},
        LookupCase{"a CR ends the content even mid-line",
                   "monitor\tNOPROMPTGROUPS=a\rPROMPTGROUPS=b\n", "monitor",
                   Row{"a", std::nullopt}},
        LookupCase{"a NUL byte ends the content",
                   std::string("monitor\tNOPROMPTGROUPS=a\0\tPROMPTGROUPS=b\n", 40), "monitor",
                   Row{"a", std::nullopt}},
        LookupCase{"values are kept as written", "monitor\tNOPROMPTGROUPS= wheel,,1001 \n",
                   "monitor", Row{" wheel,,1001 ", std::nullopt}},
        LookupCase{"an empty name matches only a line that begins with a TAB; its first field "
                   "is skipped as the name",
                   "zzz\n\tignored\tNOPROMPTGROUPS=a\n", "", kNotPrompted},
        LookupCase{"an empty name scans the whole file", "zzz\nyyy\n", "", std::nullopt}));

// Lines sized from the reader's block: a comment whose tail looks like a row,
// and a row that starts just before a block ends. A reader of fixed pieces
// finds the tail, or misses the cut row.
TEST(LookupTest, LinesAroundTheBlockSizeAreReadWhole)
{
    constexpr std::size_t kBlock = tervanauth::LineReader::kBlockSize;
    const std::string tail = "monitor\tNOPROMPTGROUPS=tail\n";
    const std::string row = "monitor\tNOPROMPTGROUPS=real\n";
    // The tail starts where a reader of pieces of the block (or one byte
    // less, as a reader that keeps room for a NUL) would start a piece.
    for (const std::size_t tail_at : {kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1, 2 * kBlock}) {
        const std::string comment = "#" + std::string(tail_at - 1, '#') + tail;
        EXPECT_EQ(look_up(comment + row, "monitor"), (Row{"real", std::nullopt}))
            << "a comment whose tail starts at byte " << tail_at;
    }
    for (const std::size_t before : {kBlock - 5, kBlock - 1, kBlock, 2 * kBlock - 3}) {
        const std::string first = "alpha\t" + std::string(before - 7, 'a') + "\n";
        ASSERT_EQ(first.size(), before);
        EXPECT_EQ(look_up(first + row, "monitor"), (Row{"real", std::nullopt}))
            << "a row that starts at byte " << before;
    }
}

// Lines longer than the longest line read whole: not kept, and the row that
// is one refuses, while a long line before the row still sorts by its start.
TEST(LookupTest, LinesBeyondTheLimitAreSkippedAndARowBeyondItIsNotFound)
{
    const std::string huge(tervanauth::kLongestLine + 10, 'x');
    const std::string row = "monitor\tNOPROMPTGROUPS=real\n";
    EXPECT_EQ(look_up("#" + huge + "\n" + row, "monitor"), (Row{"real", std::nullopt}));
    EXPECT_EQ(look_up("alpha\t" + huge + "\n" + row, "monitor"), (Row{"real", std::nullopt}));
    EXPECT_EQ(look_up("zeta" + huge + "\n" + row, "monitor"), std::nullopt)
        << "a long line that sorts after still ends the scan";

    const tervanauth::testing::MemoryTable file("monitor\tNOPROMPTGROUPS=a," + huge + "\n");
    tervanauth::LineReader reader(file.get());
    EXPECT_EQ(tervanauth::scan_for_program(reader, "monitor").kind,
              tervanauth::ScanStop::Kind::RowTooLong);
    EXPECT_EQ(look_up("monitor\tNOPROMPTGROUPS=a," + huge + "\n", "monitor"), std::nullopt);
}

// The limit counts the line end: a row of exactly kLongestLine bytes with its
// LF is read whole, one byte more is cut and refuses.
TEST(LookupTest, ARowOfExactlyTheLimitIsReadWhole)
{
    const std::string head = "monitor\tNOPROMPTGROUPS=a,";
    for (const std::size_t length :
         {tervanauth::kLongestLine - 1, tervanauth::kLongestLine, tervanauth::kLongestLine + 1}) {
        const std::string row = head + std::string(length - head.size() - 1, 'g') + "\n";
        ASSERT_EQ(row.size(), length);
        const tervanauth::testing::MemoryTable file(row);
        tervanauth::LineReader reader(file.get());
        EXPECT_EQ(tervanauth::scan_for_program(reader, "monitor").kind,
                  length <= tervanauth::kLongestLine ? tervanauth::ScanStop::Kind::Found
                                                     : tervanauth::ScanStop::Kind::RowTooLong)
            << "a row of " << length << " bytes";
    }
}

// A long line is read whole: its tail is never a line of its own.
TEST(LookupTest, LongLinesAreReadWhole)
{
    const std::string filler(5000, 'x');
    EXPECT_EQ(look_up("#" + filler + "monitor\tNOPROMPTGROUPS=a\n", "monitor"), std::nullopt)
        << "the tail of a long comment granted access";

    // The tail of a long row for another program looks like a row for this one.
    EXPECT_EQ(look_up("aaa\tNOPROMPTGROUPS=" + filler + "monitor\tNOPROMPTGROUPS=a\n", "monitor"),
              std::nullopt);

    // A group name across the 4095-byte mark stays whole.
    const std::string padding(4095 - std::strlen("monitor\tNOPROMPTGROUPS=") - 9, 'p');
    const std::string list = padding + ",operatorsXYZ";
    EXPECT_EQ(look_up("monitor\tNOPROMPTGROUPS=" + list + "\n", "monitor"),
              (Row{list, std::nullopt}));
}

// Not found, both fields are null, whatever the record held before: the
// caller may release it either way.
TEST(FindProgramEntryTest, NotFoundLeavesBothListsNull)
{
    static char stale_prompt[] = "stale";
    static char stale_noprompt[] = "stale";
    for (const std::string table : {"", "monitor\tNOPROMPTGROUPS=a\n", "zeta\tPROMPTGROUPS=b\n"}) {
        const tervanauth::testing::MemoryTable file(table);
        AUTHINFO info{stale_prompt, stale_noprompt};
        EXPECT_FALSE(tervanauth::find_program_entry(file.get(), "alarms", 6, &info)) << table;
        EXPECT_EQ(info.promptgroups, nullptr) << table;
        EXPECT_EQ(info.nopromptgroups, nullptr) << table;
    }
}

TEST(FreeAuthInfoTest, ReleasesAndNullsAndIsSafeTwice)
{
    AUTHINFO info{strdup("b"), strdup("a")};
    freeauthinfo(&info);
    EXPECT_EQ(info.promptgroups, nullptr);
    EXPECT_EQ(info.nopromptgroups, nullptr);
    freeauthinfo(&info);
    freeauthinfo(nullptr);
}

} // namespace
