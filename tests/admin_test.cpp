// The tool's pieces on the fixture's users and groups (through nss_wrapper,
// set up by the test's environment): membership by libpam's rule, the
// explanation of a decision, the listing of what a user may run, and the
// quoting of text in messages and CSV.
#include "io/quoting.h"
#include "review/explain.h"
#include "review/listing.h"
#include "system/group_db.h"
#include "system/name_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "temp_directory.h"

namespace
{

using namespace tervanauth::admin;
using testing::HasSubstr;

// nss_wrapper answers once both of its files are named; it is preloaded by
// the test's environment.
class FixtureUsers : public testing::Environment
{
  public:
    // Googletest calls this before the first test, after all static initialisation, so a user or
    // group looked up while a constant is being initialised would come too early for it.
    // TERVAN_FIXTURE_DIR has to be a string literal, because it is joined to the file name at
    // compile time. The final 1 replaces a value already set in the environment.
    void SetUp() override
    {
        ::setenv("NSS_WRAPPER_PASSWD", TERVAN_FIXTURE_DIR "/passwd", 1);
        ::setenv("NSS_WRAPPER_GROUP", TERVAN_FIXTURE_DIR "/group", 1);
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. Googletest takes ownership of the object and deletes it, so nothing here may.
const auto *const kFixtureUsers = testing::AddGlobalTestEnvironment(new FixtureUsers);

// The fixture's table `name` copied where every user can read it, as the
// decision requires of a table: the source tree may sit in a directory only
// its owner can enter (a package build's).
std::string readable_table(const char *name)
{
    // Static, so both tables go into one directory that lasts until the process ends: kLocal and
    // kRemote hold paths into it for as long as tests run. Mode 0755 lets other users enter it.
    static const tervanauth::testing::TempDirectory directory("tervanadmin");
    ::chmod(directory.path().c_str(), 0755);
    const auto copy = directory.path() / name;
    // Throws when the copy fails. As the callers are initialisers at namespace scope, that ends
    // the program before any test has run. The mode is set afterwards, so the source file's own
    // permissions do not matter.
    std::filesystem::copy_file(std::filesystem::path(TERVAN_FIXTURE_DIR) / name, copy,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0644);
    return copy.string();
}
const std::string kLocal = readable_table("local.tab");
const std::string kRemote = readable_table("remote.tab");

// For a non-member `kind` stays empty and is not compared.
struct MembershipCase {
    const char *user;
    const char *group; // a name, or a decimal id when `by_id`
    bool by_id;
    bool member;
    const char *kind; // membership_kind for a member
};

TEST(GroupDbTest, MembershipByLibpamsRule)
{
    for (const MembershipCase &c : {
             // "2001" appears twice on purpose: for carol it goes through the look-up by name as
             // text, for bob it is converted to a gid and goes through the look-up by id. Both
             // must find a membership.
             MembershipCase{"alice", "operators", false, true, "member of"},
             MembershipCase{"alice", "alice", false, true, "primary group"},
             MembershipCase{"carol", "users", false, true, "primary group"},
             MembershipCase{"carol", "2001", false, true, "member of"},
             MembershipCase{"carol", "operators", false, false, ""},
             MembershipCase{"alice", "nosuchgroup", false, false, ""},
             MembershipCase{"nobody", "operators", false, false, ""},
             MembershipCase{"erin", "3000", true, true, "primary group"},
             MembershipCase{"alice", "2000", true, true, "member of"},
             MembershipCase{"bob", "2001", true, true, "member of"},
             MembershipCase{"alice", "4242", true, false, ""},
         }) {
        const std::string what = std::string(c.user) + " in " + c.group;
        // A new cache for each case, so that no answer left by an earlier case can decide this
        // one.
        NameCache names;
        const bool member =
            c.by_id ? names.in_group_by_id(c.user, static_cast<gid_t>(std::stoul(c.group)))
                    : names.in_group_by_name(c.user, c.group);
        EXPECT_EQ(member, c.member) << what;
        // Non-members stop here, since a case such as "nosuchgroup" has no entry that the look-ups
        // below could return.
        if (!c.member)
            continue;
        const auto user = user_by_name(c.user);
        const auto group =
            c.by_id ? group_by_id(static_cast<gid_t>(std::stoul(c.group))) : group_by_name(c.group);
        // ASSERT rather than EXPECT, because the next line dereferences both; a failure leaves the
        // test and skips the remaining cases.
        ASSERT_TRUE(user && group) << what;
        EXPECT_EQ(membership_kind(*user, *group), c.kind) << what;
    }
}

struct ExplainCase {
    const char *user;
    const char *program;
    bool remote;
    Verdict verdict;
    const char *reason; // a part of the last reason line
};

TEST(ExplainTest, EachVerdictWithItsReason)
{
    // alice and monitor appear both locally and remotely: granted in the first, refused in the
    // second. This shows that the `remote` flag picks the table, as both tables are passed each
    // time.
    for (const ExplainCase &c : {
             ExplainCase{
                 "alice", "monitor", false, Verdict::Granted,
                 "\"operators\" matched: alice is in group operators (gid 2000, member of)"},
             ExplainCase{"bob", "monitor", false, Verdict::Caution,
                         "the caution is asked; any answer but Y or y ends the application"},
             ExplainCase{"carol", "monitor", false, Verdict::Refused,
                         "carol is in none of the listed groups"},
             ExplainCase{"nobody", "monitor", false, Verdict::Refused,
                         "nobody has no passwd entry"},
             ExplainCase{"alice", "unlisted", false, Verdict::Refused, "no row for unlisted"},
             ExplainCase{"alice", "nolists", false, Verdict::Refused, "the row has neither list"},
             ExplainCase{"erin", "monitor", true, Verdict::Granted,
                         "erin is in group remoteops (gid 3000, primary group)"},
             ExplainCase{"alice", "monitor", true, Verdict::Refused,
                         "alice is in none of the listed groups"},
         }) {
        const Explanation explained =
            explain_decision(c.user, c.program, c.remote, {{kLocal, kRemote}});
        const std::string what = std::string(c.user) + " runs " + c.program;
        EXPECT_EQ(explained.verdict, c.verdict) << what;
        // back() on an empty vector is undefined, so an explanation without reasons has to end the
        // test here.
        ASSERT_FALSE(explained.reasons.empty()) << what;
        EXPECT_THAT(explained.reasons.back(), HasSubstr(c.reason)) << what;
    }
}

TEST(ListingTest, WhatAUserMayRunByTheDecision)
{
    std::vector<std::string> listed;
    for (const Access &access : list_access("bob", false, {kLocal, kRemote}))
        listed.push_back(access.program + " " + verdict_name(access.verdict));
    // ElementsAre checks the order too, here that of bytes: '%' (0x25) puts "m%s%n" before
    // "monitor". That name also shows that printf conversions in a program name come through as
    // plain text. "nolists" has a row in the local table but is refused, so it is left out.
    EXPECT_THAT(listed, testing::ElementsAre("digits granted", "m%s%n caution", "monitor caution",
                                             "prompt_only caution"));
    // A user who may run nothing gets an empty list, not a list of refusals.
    EXPECT_TRUE(list_access("carol", true, {kLocal, kRemote}).empty());
    // A row repeated is one program: the module stops at the first.
    const tervanauth::testing::TempDirectory directory("tervanrepeat");
    ::chmod(directory.path().c_str(), 0755);
    const std::string repeated = (directory.path() / "repeated.tab").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before list_access reads it. The rows differ in their key, so the verdict tells which one
    // counted: Caution for the first, Granted for the second.
    std::ofstream(repeated)
        << "monitor\tPROMPTGROUPS=engineers\nmonitor\tNOPROMPTGROUPS=engineers\n";
    ::chmod(repeated.c_str(), 0644);
    const auto once = list_access("bob", false, {repeated});
    ASSERT_EQ(once.size(), 1U);
    EXPECT_EQ(once[0].verdict, Verdict::Caution) << "the first row decides";
    // With two tables a remote login gets the second, and a single table serves remote logins too.
    // Three tables are no valid setting and give an empty path.
    EXPECT_EQ(listed_table({kLocal, kRemote}, true), kRemote);
    EXPECT_EQ(listed_table({kLocal}, true), kLocal);
    EXPECT_EQ(listed_table({kLocal, kRemote, kRemote}, false), "");
}

// One text and what each of the four functions makes of it: in_quotes, quoted_path, csv_field and
// shown_name, in the order of the fields.
struct QuotingCase {
    std::string text;
    std::string quoted;
    std::string path;
    std::string csv;
    std::string shown; // in text output
};

TEST(QuotingTest, MessagesPathsAndCsvFields)
{
    // in_quotes adds quotes in every case, quoted_path only where something has to be escaped.
    // csv_field puts an apostrophe before a leading =, +, - or @, so that a spreadsheet does not
    // take the field for a formula; "@x,y" gets the apostrophe first and then quotes for its
    // comma. A leading apostrophe of the text itself becomes \x27, so '=1+1 and =1+1 stay
    // distinct, and a backslash becomes \x5c, so it cannot pass for an escape.
    for (const QuotingCase &c : {
             QuotingCase{"monitor", "\"monitor\"", "monitor", "monitor", "monitor"},
             QuotingCase{"a\tb", "\"a\\x09b\"", "\"a\\x09b\"", "a\\x09b", "a\\x09b"},
             QuotingCase{"/etc/x.tab\r", "\"/etc/x.tab\\x0d\"", "\"/etc/x.tab\\x0d\"",
                         "/etc/x.tab\\x0d", "/etc/x.tab\\x0d"},
             QuotingCase{"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\"",
                         "\"say \"\"hi\"\"\"", "say \"hi\""},
             QuotingCase{"a,b", "\"a,b\"", "a,b", "\"a,b\"", "a,b"},
             QuotingCase{"back\\slash", "\"back\\\\slash\"", "\"back\\\\slash\"", "back\\x5cslash",
                         "back\\x5cslash"},
             QuotingCase{"caf\xe9", "\"caf\\xe9\"", "\"caf\\xe9\"", "caf\xe9", "caf\\xe9"},
             QuotingCase{"=1+1", "\"=1+1\"", "=1+1", "'=1+1", "=1+1"},
             QuotingCase{"'=1+1", "\"'=1+1\"", "'=1+1", "\\x27=1+1", "'=1+1"},
             QuotingCase{"+x", "\"+x\"", "+x", "'+x", "+x"},
             QuotingCase{"-x", "\"-x\"", "-x", "'-x", "-x"},
             QuotingCase{"@x,y", "\"@x,y\"", "@x,y", "\"'@x,y\"", "@x,y"},
             QuotingCase{"eve\rroot", "\"eve\\x0droot\"", "\"eve\\x0droot\"", "eve\\x0droot",
                         "eve\\x0droot"},
             QuotingCase{"", "\"\"", "", "", ""},
         }) {
        EXPECT_EQ(in_quotes(c.text), c.quoted) << c.text;
        EXPECT_EQ(quoted_path(c.text), c.path) << c.text;
        EXPECT_EQ(csv_field(c.text), c.csv) << c.text;
        EXPECT_EQ(shown_name(c.text), c.shown) << c.text;
    }
    // Of 50 characters the first 40 are kept, and the dots stand outside the quotes, so they
    // cannot be read as part of the text.
    EXPECT_EQ(shortened(std::string(50, 'x')), "\"" + std::string(40, 'x') + "\"...");
}

} // namespace

namespace
{

// `enumerated` is what the enumeration of users returned, `nsswitch` the text of nsswitch.conf,
// and `warns` whether a warning is due.
struct EnumerationCase {
    const char *label;
    std::vector<std::string> enumerated;
    const char *nsswitch;
    bool warns;
};

// A case prints as its label.
void PrintTo(const EnumerationCase &c, std::ostream *os)
{
    *os << c.label;
}

class LocalOnlyWarningTest : public testing::TestWithParam<EnumerationCase>
{
};

TEST_P(LocalOnlyWarningTest, WarnsWhenADirectoryEnumeratedNobody)
{
    const EnumerationCase &c = GetParam();
    // The local users are root and alice. An enumerated name missing here, such as olga, must have
    // come from a directory, which is why that case does not warn.
    const std::string passwd =
        "root:x:0:0::/root:/bin/sh\n# a comment\nalice:x:1000:1000::/:/bin/sh\n";
    const auto warning = tervanauth::admin::local_only_warning(c.enumerated, passwd, c.nsswitch);
    EXPECT_EQ(warning.has_value(), c.warns) << c.label;
    if (warning) {
        // The number is that of the names enumerated, not of the lines in passwd: the ldap case
        // lists only root and expects (1).
        EXPECT_THAT(*warning, HasSubstr("only local users were enumerated (" +
                                        std::to_string(c.enumerated.size()) + ")"));
        EXPECT_THAT(*warning, HasSubstr("--users FILE"));
    }
}

// A warning needs a directory source on the passwd line itself. The bracketed action between files
// and ldap must not hide ldap, while sss on the group line, in a commented line or after a # does
// not count.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, LocalOnlyWarningTest,
    testing::Values(
        EnumerationCase{"sss enumerated nobody", {"root", "alice"}, "passwd: files sss\n", true},
        EnumerationCase{
            "ldap with actions", {"root"}, "passwd:  files [NOTFOUND=return] ldap\n", true},
        EnumerationCase{"a directory user seen", {"root", "olga"}, "passwd: files sss\n", false},
        EnumerationCase{"local sources only", {"root"}, "passwd: files systemd\n", false},
        EnumerationCase{"no passwd line", {"root"}, "group: files sss\n", false},
        EnumerationCase{"commented out", {"root"}, "# passwd: files sss\npasswd: files\n", false},
        EnumerationCase{
            "a comment after the sources", {"root"}, "passwd: files # sss; ldap\n", false}));

// The limit counts the directory's users: the local ones come besides, as
// nslcd's 528 were slapd's 500 and 28 local users.
TEST(EnumerationLimitTest, WarnsAtTheRoundSizesServersStopAt)
{
    const std::string passwd =
        "root:x:0:0::/root:/bin/sh\n# a comment\nalice:x:1001:1001::/:/bin/sh\n";
    const auto enumeration = [](std::size_t directory_users, bool with_local) {
        std::vector<std::string> users;
        if (with_local)
            users = {"root", "alice"};
        // The names u0, u1 and so on do not occur in `passwd`, so each counts as a directory user.
        for (std::size_t i = 0; i < directory_users; ++i)
            users.push_back("u" + std::to_string(i));
        return users;
    };
    // With the two local users 500 becomes 502 names and must still warn. value_or turns a missing
    // warning into an empty text, which fails the match instead of dereferencing an empty
    // optional.
    for (const std::size_t count : {500U, 1000U, 1500U})
        for (const bool with_local : {false, true})
            EXPECT_THAT(
                tervanauth::admin::enumeration_limit_warning(enumeration(count, with_local), passwd)
                    .value_or(""),
                HasSubstr("--users FILE"))
                << count << (with_local ? " and two local users" : "");
    // 498 and the two local users make 500 names in all, yet no warning is due, since only the 498
    // count. Zero is a multiple of 500 as well but must not warn, and 499 and 1001 lie one off a
    // round size.
    for (const std::size_t count : {0U, 7U, 499U, 498U, 528U, 1001U})
        EXPECT_FALSE(tervanauth::admin::enumeration_limit_warning(enumeration(count, true), passwd))
            << count << " and two local users";
}

} // namespace
