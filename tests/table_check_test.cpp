/*
 * Feeds small tables to the table checker and the table sorter and compares what they return with
 * exact expectations. Tables for the line check are strings in memory; the access check needs real
 * files, so its fixture builds them in a temporary directory and changes owners, modes and links
 * there. Findings are flattened to strings holding severity and message, and expectations match
 * the start of the message. The last test takes its expectation from the module's own lookup: it
 * counts the rows that scan_for_program does not stop at and requires the checker to report the
 * same number on random tables.
 */
#include "access_table.h"
#include "memory_table.h"
#include "table/table_check.h"
#include "temp_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using tervanauth::admin::CheckOptions;
using tervanauth::admin::Finding;
using tervanauth::admin::Severity;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

using TableFile = tervanauth::testing::MemoryTable;

// "LINE e|w: part of the message" for each finding whose message holds it.
std::vector<std::string> findings_of(const std::string &table)
{
    const TableFile file(table);
    CheckOptions options;
    // With group resolution off, made-up groups such as ops and eng need not exist on the machine
    // that runs the test.
    options.resolve_groups = false;
    std::vector<std::string> out;
    for (const Finding &finding : tervanauth::admin::check_table_lines(file.get(), options))
        out.push_back(std::to_string(finding.line) +
                      (finding.severity == Severity::Error ? " e: " : " w: ") + finding.message);
    return out;
}

// One table with the complete list of findings it must give, in order. An empty list means the
// checker must stay silent.
struct CheckCase {
    const char *what;
    std::string table;
    std::vector<std::string> expected; // "LINE e|w: start of the message"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.what;
}

// The plain TESTs below share this suite name without using the fixture. They do not clash,
// because the parameterized cases are registered as "Tables/TableCheckTest".
class TableCheckTest : public testing::TestWithParam<CheckCase>
{
};

TEST_P(TableCheckTest, FindsWhatTheLookupWouldTripOn)
{
    const CheckCase &c = GetParam();
    const auto found = findings_of(c.table);
    // Must be an ASSERT: the loop below indexes c.expected by positions in found, which is valid
    // only when both have the same length. The printed list shows which finding is extra or
    // absent.
    ASSERT_EQ(found.size(), c.expected.size()) << c.what << "\n" << testing::PrintToString(found);
    // Compares beginnings: the finding is cut to the length of the expected text, so "1 w: not a
    // row" accepts whatever follows it. A finding shorter than the expected text is left whole by
    // substr and fails.
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i].substr(0, c.expected[i].size()), c.expected[i]) << c.what;
}

// 80 characters, one more than the longest name accepted without a finding.
const std::string kLongName(80, 'n');

// Makes a string from a literal that holds NUL bytes. Taking the array by reference keeps its full
// length in N, where a conversion from const char * would stop at the first NUL.
template <std::size_t N> std::string with_nul(const char (&text)[N])
{
    // N counts the literal's own terminator, which is dropped here: "a\0b" is an array of 4 and
    // gives a string of 3 bytes.
    return {text, N - 1};
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TableCheckTest,
    testing::Values(
        CheckCase{"a clean table",
                  "# header\n\nalpha\tNOPROMPTGROUPS=ops\nalphabet\tPROMPTGROUPS=eng,1001\r\n"
                  "monitor\tNOPROMPTGROUPS=wheel\tPROMPTGROUPS=ops\n",
                  {}},
        CheckCase{"a row out of order names the line that hides it",
                  "beta\tNOPROMPTGROUPS=a\n# note\nalpha\tNOPROMPTGROUPS=a\n",
                  {"3 e: row for \"alpha\" can never be reached: line 1 (\"beta\\x09"}},
        CheckCase{"a stray line hides what sorts before it",
                  "zzz\nmonitor\tNOPROMPTGROUPS=a\n",
                  {"1 w: not a row", "2 e: row for \"monitor\" can never be reached: line 1"}},
        CheckCase{"a program name with a space before its TAB",
                  " beta\tNOPROMPTGROUPS=ops\nalpha \tNOPROMPTGROUPS=ops\n",
                  {"1 w: program name \" beta\" begins or ends with white space",
                   "2 w: program name \"alpha \" begins or ends with white space"}},
        CheckCase{
            "a row typed with spaces is an error, a stray word a warning",
            "alpha NOPROMPTGROUPS=ops\nbeta  x   promptgroups=eng\ngamma NOKEY=x\n",
            {"1 e: a row typed with spaces", "2 e: a row typed with spaces", "3 w: not a row"}},
        CheckCase{
            "one stray line is one finding, however many rows it hides",
            "zzz\nalpha\tNOPROMPTGROUPS=a\n#c\nbeta\tNOPROMPTGROUPS=a\ngamma\tNOPROMPTGROUPS=a\n"
            "zzzz\tNOPROMPTGROUPS=a\n",
            {"1 w: not a row",
             "2 e: row for \"alpha\" can never be reached: line 1 (\"zzz\") sorts after it "
             "and ends the lookup first; that line hides 3 rows in all, up to line 5"}},
        CheckCase{"each hiding line is named for the rows it hides first",
                  "delta\tNOPROMPTGROUPS=a\nbeta\tNOPROMPTGROUPS=a\nzeta\tNOPROMPTGROUPS=a\n"
                  "gamma\tNOPROMPTGROUPS=a\nalpha\tNOPROMPTGROUPS=a\n",
                  {"2 e: row for \"beta\" can never be reached: line 1 (\"delta",
                   "4 e: row for \"gamma\" can never be reached: line 3 (\"zeta"}},
        CheckCase{"a longer name that begins with this one does not hide it",
                  "monitoring\tNOPROMPTGROUPS=a\nmonitor\tNOPROMPTGROUPS=a\n",
                  {}},
        CheckCase{"a second row for a program",
                  "monitor\tNOPROMPTGROUPS=a\nmonitor\tPROMPTGROUPS=b\n",
                  {"2 e: second row for \"monitor\": only the row at line 1 counts"}},
        CheckCase{"a name longer than 79 characters",
                  kLongName + "\tNOPROMPTGROUPS=a\n",
                  {"1 e: program name is 80 characters long"}},
        CheckCase{"a mistyped key names the key it meant",
                  "monitor\tNOPROMPTGROUP=a\tPROMPTGROUP=b\tPROMPTGROUPS=c\n",
                  {"1 w: field \"NOPROMPTGROUP=a\" begins with neither key and is ignored; did "
                   "you mean \"NOPROMPTGROUPS=\"?",
                   "1 w: field \"PROMPTGROUP=b\" begins with neither key and is ignored; did you "
                   "mean \"PROMPTGROUPS=\"?"}},
        CheckCase{"a stray letter inside the key: dropping the head costs as much as any edit",
                  "monitor\tNOXPROMPTGROUPS=a\tPROMPTGROUPS=c\n",
                  {"1 w: field \"NOXPROMPTGROUPS=a\" begins with neither key and is ignored; did "
                   "you mean \"NOPROMPTGROUPS=\"?"}},
        CheckCase{"a repeated key",
                  "monitor\tPROMPTGROUPS=a\tpromptgroups=b\n",
                  {"1 w: \"PROMPTGROUPS=\" appears more than once: only the last one counts"}},
        CheckCase{
            "rows that grant nobody",
            "alpha\t\nbeta\tPROMPTGROUPS=\tNOPROMPTGROUPS=,\ngamma\tNOPROMPTGROUPS=a\tx\n",
            {"1 w: row for \"alpha\" grants nobody", "2 w: \"PROMPTGROUPS=\" has an empty list",
             "2 w: empty item in the \"NOPROMPTGROUPS=\" list",
             "2 w: row for \"beta\" grants nobody", "3 w: field \"x\" begins with neither key"}},
        CheckCase{"empty items",
                  "monitor\tNOPROMPTGROUPS=a,,b,\n",
                  {"1 w: empty item in the \"NOPROMPTGROUPS=\" list"}},
        CheckCase{"white space around items says how the item is read",
                  "monitor\tNOPROMPTGROUPS= 1001,1001 ,ops\v\n",
                  {"1 w: control byte \"\\x0b\" at column 39",
                   "1 w: item \" 1001\" has leading white space: it is read as the group id 1001",
                   "1 w: item \"1001 \" has trailing white space: it is read as the group name",
                   "1 w: item \"ops\\x0b\" has trailing white space"}},
        CheckCase{"NUL and control bytes",
                  with_nul("alpha\tNOPROMPTGROUPS=a\0b\nbeta\tNOPROMPTGROUPS=a\x1b\n"),
                  {"1 w: NUL byte at column 23", "2 w: control byte \"\\x1b\" at column 22"}},
        CheckCase{"a row that begins with a TAB",
                  "\tNOPROMPTGROUPS=a\n",
                  {"1 w: the line begins with a TAB"}},
        CheckCase{"a key without its equals sign",
                  "monitor\tNOPROMPTGROUPS\tPROMPTGROUPS=a\n",
                  {"1 w: field \"NOPROMPTGROUPS\" begins with neither key and is ignored; did "
                   "you mean \"NOPROMPTGROUPS=\"?"}},
        CheckCase{"a signed id names another group than it seems to",
                  "monitor\tNOPROMPTGROUPS=-4294967196,+100\n",
                  {"1 w: item \"-4294967196\" has a sign: it is read as the group id 100",
                   "1 w: item \"+100\" has a sign: it is read as the group id 100"}},
        CheckCase{"a last line without a line end",
                  "alpha\tNOPROMPTGROUPS=a\nmonitor\tNOPROMPTGROUPS=a",
                  {"2 w: the last line has no line end"}},
        CheckCase{"a list long enough to slow a refusal",
                  "monitor\tNOPROMPTGROUPS=" +
                      [] {
                          std::string list = "g0";
                          // g0 and then g1 to g100 make 101 items, the shortest list that is
                          // warned about.
                          for (int i = 1; i <= 100; ++i)
                              list += ",g" + std::to_string(i);
                          return list;
                      }() +
                      "\n",
                  {"1 w: the \"NOPROMPTGROUPS=\" list has 101 items"}},
        CheckCase{"a row longer than the longest line the module reads",
                  "monitor\tNOPROMPTGROUPS=" + std::string(tervanauth::kLongestLine, 'g') + "\n",
                  {"1 e: the line is longer than 65536 bytes: the module refuses"}},
        CheckCase{"a long comment is only read in part",
                  "#" + std::string(tervanauth::kLongestLine, '#') +
                      "\nmonitor\tNOPROMPTGROUPS=a\n",
                  {"1 w: the line is longer than 65536 bytes: only its first bytes"}}));

// A list of 100 items is quick enough; one more is warned about.
TEST(TableCheckTest, ListsOfMoreThanAHundredItemsAreWarnedAbout)
{
    // Builds a row with exactly this many numeric items, the comma going before every item but the
    // first: list_of(2) gives "3000,3001" after the key.
    const auto list_of = [](std::size_t items) {
        std::string list;
        for (std::size_t i = 0; i < items; ++i)
            list += (i == 0 ? "" : ",") + std::to_string(3000 + i);
        return "monitor\tNOPROMPTGROUPS=" + list + "\n";
    };
    // The two calls stand on either side of the limit, so moving it by one in either direction
    // fails one of them.
    EXPECT_THAT(findings_of(list_of(100)), IsEmpty());
    EXPECT_THAT(findings_of(list_of(101)),
                ElementsAre(StartsWith("1 w: the \"NOPROMPTGROUPS=\" list has 101 items")));
}

// A table of many faulty lines reports the first findings of each kind and
// counts the rest, in memory that does not grow with them.
TEST(TableCheckTest, EachKindOfFindingIsCappedWithACountOfTheRest)
{
    std::string table;
    for (int i = 0; i < 250; ++i)
        table += "monitor\tNOPROMPTGROUPS=a\n";
    const TableFile file(table);
    CheckOptions options;
    options.resolve_groups = false;
    const auto findings = tervanauth::admin::check_table_lines(file.get(), options);
    // The findings kept up to the cap, and one more that stands for the rest. An ASSERT, since
    // back() and findings[99] below rely on the size.
    ASSERT_EQ(findings.size(), tervanauth::admin::kMostFindingsOfACode + 1);
    const Finding &rest = findings.back();
    EXPECT_EQ(rest.line, 0U);
    EXPECT_EQ(rest.severity, Severity::Error);
    // With a cap of 100 this is 249 - 100 = 149, the number spelled out in the message below.
    EXPECT_EQ(rest.count, 249 - tervanauth::admin::kMostFindingsOfACode);
    EXPECT_EQ(rest.message, "149 more findings of this kind (" + rest.code + ") are not shown");
    EXPECT_EQ(findings.front().code, rest.code);
    EXPECT_EQ(findings[99].line, 101U) << "the first ones are kept, in line order";
}

TEST(TableCheckTest, LongLinesAndJunkAreReadWithoutTrouble)
{
    std::string junk;
    // 7919 is odd, so i * 7919 % 256 runs through all 256 byte values in every 256 steps, NUL, TAB
    // and LF among them. The junk is the same on each run, and the largest product, about 158
    // million, fits in an int.
    for (int i = 0; i < 20000; ++i)
        junk += static_cast<char>((i * 7919) % 256);
    EXPECT_FALSE(findings_of(junk).empty());
    // A single item of 10000 bytes makes a line well below the 65536-byte limit and a list of one,
    // so neither warning about length applies.
    const std::string list(10000, 'g');
    EXPECT_EQ(findings_of("monitor\tNOPROMPTGROUPS=" + list + "\n"), std::vector<std::string>{});
}

// Starts each test from a table that passes the access check, whoever runs it; a test then spoils
// one property and looks for the finding that follows.
class AccessCheckTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        table_ = (dir_ / "access.tab").string();
        // The temporary stream is closed at the end of this statement, so the row is on file
        // before anything checks it. The chmod after it fixes the mode, which would otherwise
        // depend on the umask.
        std::ofstream(table_) << "monitor\tNOPROMPTGROUPS=a\n";
        ::chmod(table_.c_str(), 0644);
        // The table belongs to whoever runs the test, so that user is named as its rightful owner
        // and root is not needed.
        options_.owner = ::getuid();
    }

    // Runs the access check on the current table_ and options_, so tests change those members and
    // call it again. Errors come back bare and others with "warning: " in front.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto &finding : tervanauth::admin::check_table_access(table_, options_)) {
            EXPECT_EQ(finding.line, 0U);
            out.push_back((finding.severity == Severity::Error ? "" : "warning: ") +
                          finding.message);
        }
        return out;
    }

    const tervanauth::testing::TempDirectory temp_{"tervancheck"};
    // Refers to the path inside temp_ and must stay declared after it, since members are built in
    // the order of their declaration.
    const std::filesystem::path &dir_ = temp_.path();
    std::string table_;
    CheckOptions options_;
};

TEST_F(AccessCheckTest, OnlyTheOwnerMayWriteTheTableAndItsDirectory)
{
    // The untouched fixture gives no finding. Each chmod below is undone before the next step, and
    // ElementsAre with one matcher accepts exactly one finding, so a change that set off two
    // reports would fail.
    EXPECT_THAT(messages(), IsEmpty());

    ::chmod(table_.c_str(), 0664);
    EXPECT_THAT(messages(), ElementsAre(StartsWith("writable by group or others (mode 0664)")));
    ::chmod(table_.c_str(), 0644);

    ::chmod(dir_.c_str(), 0777);
    EXPECT_THAT(messages(), ElementsAre(StartsWith("directory \"" + dir_.string() +
                                                   "\" is writable by others (mode 0777)")));
    ::chmod(dir_.c_str(), 0700);

    // Moving the expected owner by one makes the unchanged table someone else's, without the
    // privilege a chown would need.
    options_.owner = ::getuid() + 1;
    const std::string owned = "owned by uid " + std::to_string(::getuid());
    if (::getuid() == 0)
        EXPECT_THAT(messages(), ElementsAre(StartsWith(owned)));
    else // the temporary directory in /tmp is then this user's, not root's, too
        EXPECT_THAT(messages(),
                    ElementsAre(StartsWith(owned), HasSubstr("in the shared directory")));
}

// Every directory on the way, and those a symbolic link passes through, must
// be root's alone. Needs root, to hand directories to another user.
TEST_F(AccessCheckTest, EveryDirectoryOnTheWayIsRootsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a directory to another user needs root";
    // Any id other than root's would serve. It is passed as a number, so no such user has to
    // exist.
    constexpr uid_t kUser = 4001;
    // The layout: sub/deeper holds the good table and most of the links, open is a 0777 directory,
    // and shared is a sticky one with a user's and root's directory in it.
    const auto sub = dir_ / "sub";
    const auto deeper = sub / "deeper";
    // Modes at creation depend on the umask, so a chmod sets the exact mode of each directory and
    // table made here.
    std::filesystem::create_directories(deeper);
    ::chmod(sub.c_str(), 0755);
    ::chmod(deeper.c_str(), 0755);
    const std::string good = (deeper / "good.tab").string();
    std::ofstream(good) << "monitor\tNOPROMPTGROUPS=a\n";
    ::chmod(good.c_str(), 0644);
    const auto open_dir = dir_ / "open";
    std::filesystem::create_directory(open_dir);
    ::chmod(open_dir.c_str(), 0777);
    // The table behind this link is good; what must be reported is the directory holding the link,
    // where anyone could replace it.
    std::filesystem::create_symlink(good, open_dir / "link.tab");
    // From a root-only directory into the 0777 one, by an absolute target
    // and by a relative one.
    std::ofstream((open_dir / "in-open.tab").string()) << "monitor\tNOPROMPTGROUPS=a\n";
    ::chmod((open_dir / "in-open.tab").c_str(), 0644);
    std::filesystem::create_symlink(open_dir / "in-open.tab", deeper / "absolute.tab");
    // A relative target is resolved from the directory that holds the link: from sub/deeper,
    // "../.." is dir_, so this reaches open/in-open.tab.
    std::filesystem::create_symlink("../../open/in-open.tab", deeper / "relative.tab");
    // Mode 01777, as /tmp has: anyone may add entries, but the sticky bit keeps users from
    // renaming or removing those of others. What matters below it is therefore who owns the entry
    // that the path takes.
    const auto shared = dir_ / "shared";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const auto users = shared / "users";
    std::filesystem::create_directory(users);
    ::chmod(users.c_str(), 0755);
    std::ofstream((users / "t.tab").string()) << "monitor\tNOPROMPTGROUPS=a\n";
    ::chmod((users / "t.tab").c_str(), 0644);
    const auto roots = shared / "roots";
    std::filesystem::create_directory(roots);
    ::chmod(roots.c_str(), 0755);
    std::ofstream((roots / "t.tab").string()) << "monitor\tNOPROMPTGROUPS=a\n";
    ::chmod((roots / "t.tab").c_str(), 0644);
    // Only the directory changes hands. The table in it stays root's, so the finding expected for
    // it can come from the "users" entry alone. The ASSERT stops the test if the chown did not
    // happen, as the case would then prove nothing.
    ASSERT_EQ(::chown(users.c_str(), kUser, kUser), 0);
    // A chain of links, each to the next, the last to the table: from l1 the
    // 40 links the kernel follows (one more, and the table does not open).
    for (int i = 1; i <= 40; ++i)
        std::filesystem::create_symlink(i < 40 ? "l" + std::to_string(i + 1) : "good.tab",
                                        deeper / ("l" + std::to_string(i)));

    // One path to check, with a change to the directories made just before the check.
    struct ChainCase {
        const char *what;
        std::function<void()> arrange;
        // The path handed to the checker; in the link cases this is the link, not the table it
        // leads to.
        std::string table;
        std::string expected; // the start of the one finding, or empty for none
    };
    // Restores sub and deeper, the two directories that the arrange steps alter. A new case that
    // alters anything else has to be undone here too, or it would leak into the cases after it.
    const auto reset = [&] {
        ::chmod(sub.c_str(), 0755);
        ::chmod(deeper.c_str(), 0755);
        (void)::chown(sub.c_str(), 0, 0);
        (void)::chown(deeper.c_str(), 0, 0);
    };
    // The ancestor case leaves deeper in order and gives away sub, whose owner could put another
    // directory in deeper's place. In the link cases the finding names the 0777 directory, whether
    // it holds the link or the target. The last case follows l1 to l40 and then good.tab, which is
    // 40 links.
    for (const ChainCase &c : {
             ChainCase{"a root-only chain", [] {}, good, ""},
             ChainCase{"a group-writable directory", [&] { ::chmod(deeper.c_str(), 0775); }, good,
                       "directory \"" + deeper.string() +
                           "\" is writable by its group (mode 0775)"},
             ChainCase{"a directory owned by a user",
                       [&] { (void)::chown(deeper.c_str(), kUser, 0); }, good,
                       "directory \"" + deeper.string() + "\" is owned by uid 4001"},
             ChainCase{"an ancestor owned by a user", [&] { (void)::chown(sub.c_str(), kUser, 0); },
                       good, "directory \"" + sub.string() + "\" is owned by uid 4001"},
             ChainCase{"a symlink in a 0777 directory to a good table", [] {},
                       (open_dir / "link.tab").string(),
                       "directory \"" + open_dir.string() + "\" is writable by others (mode 0777)"},
             ChainCase{"an absolute symlink into a 0777 directory", [] {},
                       (deeper / "absolute.tab").string(),
                       "directory \"" + open_dir.string() + "\" is writable by others (mode 0777)"},
             ChainCase{"a relative symlink into a 0777 directory", [] {},
                       (deeper / "relative.tab").string(),
                       "directory \"" + open_dir.string() + "\" is writable by others (mode 0777)"},
             ChainCase{"a sticky directory with a user's entry below", [] {},
                       (users / "t.tab").string(),
                       "\"users\" in the shared directory \"" + shared.string() +
                           "\" belongs to uid 4001"},
             ChainCase{"a sticky directory with root's entry below", [] {},
                       (roots / "t.tab").string(), ""},
             ChainCase{"40 links, as many as the kernel follows", [] {},
                       (deeper / "l1").string(), ""},
         }) {
        c.arrange();
        table_ = c.table;
        // Files made here belong to the effective uid, which is 0 past the skip above, while SetUp
        // took the real uid.
        options_.owner = 0;
        const auto found = messages();
        // The findings are already held in found, so the directories can be put back before the
        // comparison, and the next case starts from the root-only state.
        reset();
        if (c.expected.empty())
            EXPECT_THAT(found, IsEmpty()) << c.what;
        else
            EXPECT_THAT(found, ElementsAre(StartsWith(c.expected))) << c.what;
    }
}

TEST_F(AccessCheckTest, ATableOthersCannotReadIsReported)
{
    ::chmod(table_.c_str(), 0600);
    // Mode 0600 is stricter than the fixture's 0644 and still reported, but as a warning: a user
    // who cannot read the table cannot be looked up in it.
    EXPECT_THAT(messages(), ElementsAre(StartsWith("warning: not readable by others (mode 0600): "
                                                   "the module runs with the user's privileges")));
}

TEST_F(AccessCheckTest, OnlyRegularFilesAreTables)
{
    table_ = dir_.string();
    EXPECT_THAT(messages(), ElementsAre(StartsWith("not a regular file")));
    table_ = (dir_ / "fifo").string();
    // Nothing opens this FIFO for writing, so a check that opened it for reading in blocking mode
    // would hang here. Its mode 0600 brings no second finding, unlike that of a regular file in
    // the test above.
    ASSERT_EQ(::mkfifo(table_.c_str(), 0600), 0);
    EXPECT_THAT(messages(), ElementsAre(StartsWith("not a regular file")));
}

// Reduces a text to its lines in sorted order, so that two texts compare equal when they hold the
// same lines, repeats included, in whatever order. getline drops the LF, so a last line without
// one compares like the others.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(SortedTableTest, SortsRowsKeepingCommentsAndEveryLine)
{
    // The two monitor rows are placed so that sorting them by their whole text would swap them:
    // "NOPROMPTGROUPS" comes before "PROMPTGROUPS".
    const std::string table = "# zeta's note\n"
                              "zeta\tNOPROMPTGROUPS=a\n"
                              "\n"
                              "# first monitor row\n"
                              "monitor\tPROMPTGROUPS=b\n"
                              "alphabet\tNOPROMPTGROUPS=c\n"
                              "monitor\tNOPROMPTGROUPS=a\n"
                              "alpha\tNOPROMPTGROUPS=d\n"
                              "# trailing comment";
    const TableFile file(table);
    const std::string sorted = tervanauth::admin::sorted_table(file.get());
    // A comment travels with the row beneath it, while the blank line sorts by itself to the top.
    // alpha precedes alphabet because its TAB (0x09) is below "b". The monitor rows keep their
    // order, which matters because the first one is the row that counts.
    EXPECT_EQ(sorted, "\n"
                      "alpha\tNOPROMPTGROUPS=d\n"
                      "alphabet\tNOPROMPTGROUPS=c\n"
                      "# first monitor row\n"
                      "monitor\tPROMPTGROUPS=b\n"
                      "monitor\tNOPROMPTGROUPS=a\n"
                      "# zeta's note\n"
                      "zeta\tNOPROMPTGROUPS=a\n"
                      "# trailing comment");
    // No line may be lost, added or doubled by the sort.
    EXPECT_EQ(lines_of(sorted), lines_of(table));

    // What it prints passes the check, but for the second row it keeps.
    EXPECT_EQ(findings_of(sorted),
              std::vector<std::string>{"6 e: second row for \"monitor\": only the row at line 5 "
                                       "counts"});
}

TEST(SortedTableTest, AMovedLastLineGetsALineEnd)
{
    // Moved to the front as it stands, the alpha row would run into the zeta row and make one line
    // of the two.
    const TableFile file("zeta\tNOPROMPTGROUPS=a\nalpha\tNOPROMPTGROUPS=b");
    EXPECT_EQ(tervanauth::admin::sorted_table(file.get()),
              "alpha\tNOPROMPTGROUPS=b\nzeta\tNOPROMPTGROUPS=a\n");

    // Sorted with the line end it gets: without it, ":\x0f" would sort before
    // the row of ":\x0f\x03", and once moved, with its LF, end that row's lookup.
    const std::string stray_last = ":\x0f\x03\tNOPROMPTGROUPS=a\n:\x0f";
    const TableFile stray(stray_last);
    const std::string sorted = tervanauth::admin::sorted_table(stray.get());
    // With its LF, ":\x0f" is compared at the third byte as 0x0a against 0x03 and stays last. The
    // table is thus in order already and comes back byte for byte, still without the final line
    // end.
    EXPECT_EQ(sorted, stray_last);
    EXPECT_THAT(findings_of(sorted),
                ElementsAre(StartsWith("1 w: control byte"), StartsWith("2 w: control byte"),
                            StartsWith("2 w: not a row"),
                            StartsWith("2 w: the last line has no line end")))
        << "no row may be unreachable";
}

// On random unsorted tables (names that share beginnings, repeated names,
// stray lines, comments, TABs and text after them), the rows the check calls
// unreachable or second are exactly the rows the module's own lookup never
// stops at: each name's lookup finds its first row or none.
TEST(TableCheckTest, UnusedRowsAreTheOnesTheLookupNeverFindsOnRandomTables)
{
    // A fixed seed gives the same tables on each run. The standard fixes this generator's output,
    // and taking remainders avoids the distributions, whose results differ between libraries.
    std::mt19937 rng(20261219);
    // Names that begin alike, with a next byte on either side of the TAB that ends a shorter name:
    // 0x01 sorts below it, letters and 0x7f above.
    const std::vector<std::string> names = {"a",  "ab",    "abc", "a\x01", "b",
                                            "ba", "b\x7f", "c",   "cab"};
    // Each tail begins with the TAB that makes the line a row; what follows varies the text after
    // the name, which must not change which row is found.
    const std::vector<std::string> tails = {"\tNOPROMPTGROUPS=operators", "\t", "\tz",
                                            "\tPROMPTGROUPS=1\tx", "\t\t"};
    for (int round = 0; round < 400; ++round) {
        std::string table;
        std::vector<std::pair<std::size_t, std::string>> rows; // line, name
        const auto lines = 1 + rng() % 12;
        for (std::size_t line = 1; line <= lines; ++line) {
            // One line in ten is a comment and one a stray line, on average; kinds 2 to 9 are
            // rows.
            const auto kind = rng() % 10;
            const std::string &name = names[rng() % names.size()];
            if (kind == 0) {
                table += "# " + name + "\n";
            } else if (kind == 1) {
                table += name + "\n"; // a stray line: no TAB
            } else {
                table += name + tails[rng() % tails.size()] + "\n";
                rows.emplace_back(line, name);
            }
        }
        const TableFile file(table);
        CheckOptions options;
        options.resolve_groups = false;
        // Counts rows, not findings. A table has at most 12 lines, far below the cap on findings
        // of a kind, so no summary finding can distort the sum.
        std::size_t unused_by_check = 0;
        for (const Finding &finding : tervanauth::admin::check_table_lines(file.get(), options)) {
            if (finding.code == "second-row") {
                ++unused_by_check;
            } else if (finding.code == "unreachable-row") {
                // One finding can stand for several rows: from "that line hides 3 rows in all"
                // stoul reads 3, starting 6 characters on, past "hides ", and stopping at the
                // space. A message without that part is about one row.
                const auto at = finding.message.find("hides ");
                unused_by_check +=
                    at == std::string::npos ? 1 : std::stoul(finding.message.substr(at + 6));
            }
        }
        std::size_t unused_by_lookup = 0;
        for (const auto &[line, name] : rows) {
            // The check and each earlier scan have moved the file's position, so every lookup
            // starts again from the top with a new reader.
            file.rewind();
            tervanauth::LineReader reader(file.get());
            const auto stop = tervanauth::scan_for_program(reader, name);
            const bool found_here =
                stop.kind == tervanauth::ScanStop::Kind::Found && stop.line_number == line;
            unused_by_lookup += found_here ? 0 : 1;
        }
        EXPECT_EQ(unused_by_check, unused_by_lookup) << "round " << round << ":\n" << table;
    }
}

} // namespace
