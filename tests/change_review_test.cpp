// Change review through the tool itself: --diff names every user and program
// whose verdict a table change moves, as --explain decides each; --expect
// holds the site's rules against the module's decision.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

namespace
{

using tervanauth::testing::HostRun;
using tervanauth::testing::Sandbox;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

using tervanauth::testing::lines_of;

const std::vector<std::string> kUsers = {"alice", "bob", "carol", "dave", "erin"};

// A table of `programs` at random: most have a row, each list one or two
// items from `item`, and now and then a stray line that sorts after the
// rows below it and so hides them.
template <typename Item>
std::string tables_at_random(std::mt19937 &random, const std::vector<std::string> &programs,
                             Item item)
{
    std::string text;
    for (const auto &program : programs) {
        if (random() % 4 == 0)
            continue;
        text += program;
        for (const char *key : {"NOPROMPTGROUPS=", "PROMPTGROUPS="}) {
            if (random() % 3 == 0)
                continue;
            text += std::string("\t") + key + item();
            if (random() % 2 == 0)
                text += "," + item();
        }
        text += "\n";
    }
    if (random() % 5 == 0)
        text = "monitor2\tNOPROMPTGROUPS=" + item() + "\n" + text;
    return text;
}

// --diff's text output: the rule lines ("members of GROUP: ...") lead, the
// lines of the users the name service knows follow.
bool is_rule_line(const std::string &line)
{
    return line.rfind("members of ", 0) == 0;
}

std::vector<std::string> rule_lines(const std::string &out)
{
    std::vector<std::string> lines;
    for (const auto &line : lines_of(out))
        if (is_rule_line(line))
            lines.push_back(line);
    return lines;
}

std::vector<std::string> user_lines(const std::string &out)
{
    std::vector<std::string> lines;
    for (const auto &line : lines_of(out))
        if (!is_rule_line(line))
            lines.push_back(line);
    return lines;
}

class ChangeReviewTest : public testing::Test
{
  protected:
    ChangeReviewTest()
    {
        std::string users;
        for (const auto &user : kUsers)
            users += user + "\n";
        sandbox_.write("users", users);
    }
    HostRun tool(std::vector<std::string> args) const
    {
        args.insert(args.begin(), TERVAN_CHECK_PATH);
        return sandbox_.run_command(args);
    }
    HostRun diff(const std::string &old_text, const std::string &new_text,
                 std::vector<std::string> options = {}) const
    {
        sandbox_.write("old.tab", old_text);
        sandbox_.write("new.tab", new_text);
        std::vector<std::string> args = {"--diff", "--users", path("users")};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {path("old.tab"), path("new.tab")});
        return tool(args);
    }
    std::string path(const std::string &name) const { return (sandbox_.root() / name).string(); }

    Sandbox sandbox_;
};

TEST_F(ChangeReviewTest, DiffNamesEveryVerdictAChangeMoves)
{
    const std::string base = "alarms\tNOPROMPTGROUPS=operators\n"
                             "monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n";
    const auto same = diff(base, base);
    EXPECT_EQ(same.exit_status, 0) << same.err;
    EXPECT_EQ(same.out, "");
    EXPECT_THAT(same.err, HasSubstr("0 verdicts change"));

    // A changed group, and a new item: bob gains at once what he had after the
    // caution; erin (remoteops) gains monitor.
    const auto changed = diff(base, "alarms\tNOPROMPTGROUPS=operators\n"
                                    "monitor\tNOPROMPTGROUPS=operators,engineers,remoteops\n");
    EXPECT_EQ(changed.exit_status, 1);
    EXPECT_THAT(rule_lines(changed.out),
                ElementsAre("members of engineers: monitor caution -> granted (old line 2; new "
                            "line 2)",
                            "members of remoteops: monitor refused -> granted (new line 2)"));
    EXPECT_THAT(user_lines(changed.out),
                ElementsAre("bob monitor: caution -> granted (old line 2, item \"engineers\"; "
                            "new line 2, item \"engineers\")",
                            "erin monitor: refused -> granted (new line 2, item \"remoteops\")"));

    // An unsorted line hides the rows below it: everyone loses both programs,
    // and the new line's own program is granted.
    const auto hidden = diff(base, "zzz\tNOPROMPTGROUPS=operators\n" + base);
    EXPECT_EQ(hidden.exit_status, 1);
    EXPECT_THAT(rule_lines(hidden.out),
                ElementsAre("members of operators: alarms granted -> refused (old line 1)",
                            "members of operators: monitor granted -> refused (old line 2)",
                            "members of engineers: monitor caution -> refused (old line 2)",
                            "members of operators: zzz refused -> granted (new line 1)"));
    EXPECT_THAT(user_lines(hidden.out),
                ElementsAre("alice alarms: granted -> refused (old line 1, item \"operators\")",
                            "alice monitor: granted -> refused (old line 2, item \"operators\")",
                            "alice zzz: refused -> granted (new line 1, item \"operators\")",
                            "bob monitor: caution -> refused (old line 2, item \"engineers\")",
                            "dave alarms: granted -> refused (old line 1, item \"operators\")",
                            "dave monitor: granted -> refused (old line 2, item \"operators\")",
                            "dave zzz: refused -> granted (new line 1, item \"operators\")"));

    // A moved row changes nothing it does not hide.
    const auto moved = diff(base + "zeta\tNOPROMPTGROUPS=engineers\n",
                            "alarms\tNOPROMPTGROUPS=operators\nzeta\tNOPROMPTGROUPS=engineers\n"
                            "monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n");
    EXPECT_THAT(user_lines(moved.out),
                ElementsAre("alice monitor: granted -> refused (old line 2, item \"operators\")",
                            "bob monitor: caution -> refused (old line 2, item \"engineers\")",
                            "dave monitor: granted -> refused (old line 2, item \"operators\")"));
}

// Run by another user than root, the review cannot tell whether a user can
// read a table whose ACL or path the mode bits do not answer for (it cannot
// open the file as that user): it says so and exits 2, never 0, where the
// same review as root names the growth.
TEST_F(ChangeReviewTest, ADiffNotRunAsRootSaysWhatItCannotTell)
{
    if (::geteuid() != 0 || std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "running as another user needs root, and setfacl (scripts/setup.sh)";
    sandbox_.write("old.tab", "monitor\tNOPROMPTGROUPS=operators\n");
    sandbox_.write("new.tab", "monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n");
    std::filesystem::create_symlink(path("old.tab"), sandbox_.root() / "installed.tab");
    const auto as_nobody = [&](const std::string &old_table) {
        return sandbox_.run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     TERVAN_CHECK_PATH, "--diff", "--fail-on-growth", "--users",
                                     path("users"), old_table, path("new.tab")});
    };
    // By the mode bits alone (0644 tables, 0755 directories) it can tell.
    const auto plain = as_nobody(path("old.tab"));
    EXPECT_EQ(plain.exit_status, 1) << plain.err;
    EXPECT_THAT(plain.out, HasSubstr("bob monitor: refused -> caution"));
    // A 0640 table of the operators' group, reviewed by a member: the bits
    // and each user's group list tell who reads it.
    ASSERT_EQ(::chown(path("old.tab").c_str(), 0, 2000), 0);
    ASSERT_EQ(::chmod(path("old.tab").c_str(), 0640), 0);
    const auto by_group = sandbox_.run_command(
        {"setpriv", "--reuid=65534", "--regid=65534", "--groups=2000", TERVAN_CHECK_PATH, "--diff",
         "--fail-on-growth", "--users", path("users"), path("old.tab"), path("new.tab")});
    EXPECT_EQ(by_group.exit_status, 1) << by_group.err;
    EXPECT_THAT(by_group.err, HasSubstr("3 users cannot read " + path("old.tab")));
    ASSERT_EQ(::chown(path("old.tab").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(path("old.tab").c_str(), 0644), 0);
    // On a filesystem that keeps no ACL at all (ramfs), the mode bits tell
    // too.
    std::filesystem::create_directory(sandbox_.root() / "ramfs");
    const auto on_ramfs = sandbox_.run_command(
        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
         R"(mount -t ramfs ramfs "$1" && cp "$2" "$3" "$1"/ && chmod 755 "$1" &&
            chmod 644 "$1"/old.tab "$1"/new.tab &&
            exec setpriv --reuid=65534 --regid=65534 --clear-groups "$4" --diff \
                --fail-on-growth --users "$5" "$1"/old.tab "$1"/new.tab)",
         "sh", (sandbox_.root() / "ramfs").string(), path("old.tab"), path("new.tab"),
         TERVAN_CHECK_PATH, path("users")});
    EXPECT_EQ(on_ramfs.exit_status, 1) << on_ramfs.err;
    EXPECT_THAT(on_ramfs.out, HasSubstr("bob monitor: refused -> caution"));
    // A link on the way, and an ACL: only an open as each user could tell.
    for (const std::string &old_table : {path("installed.tab"), path("old.tab")}) {
        if (old_table == path("old.tab"))
            ASSERT_EQ(std::system(("setfacl -m u:1001:--- " + old_table).c_str()), 0);
        const auto run = as_nobody(old_table);
        EXPECT_EQ(run.exit_status, 2) << old_table << "\n" << run.err;
        EXPECT_THAT(run.err, HasSubstr("cannot be told without root: run the review as root"))
            << old_table;
    }
    // Its own user it can tell by opening the table: alice reviewing herself
    // past an ACL entry for another.
    ASSERT_EQ(std::system(("setfacl -b " + path("old.tab")).c_str()), 0);
    ASSERT_EQ(std::system(("setfacl -m u:1002:--- " + path("old.tab")).c_str()), 0);
    sandbox_.write("alice-only", "alice\n");
    const auto herself = sandbox_.run_command(
        {"setpriv", "--reuid=1001", "--regid=1001", "--clear-groups", TERVAN_CHECK_PATH, "--diff",
         "--fail-on-growth", "--users", path("alice-only"), path("old.tab"), path("new.tab")});
    EXPECT_EQ(herself.exit_status, 1) << "the rule's growth, told: " << herself.err;
    EXPECT_THAT(herself.err, Not(HasSubstr("cannot be told")));
    // The same lines without the ACL entry that shuts bob out: his growth is
    // one of readers, which she cannot tell for him; no pass.
    sandbox_.write("same.tab", sandbox_.read("old.tab"));
    const auto readers_only = sandbox_.run_command(
        {"setpriv", "--reuid=1001", "--regid=1001", "--clear-groups", TERVAN_CHECK_PATH, "--diff",
         "--fail-on-growth", "--users", path("alice-only"), path("old.tab"), path("same.tab")});
    EXPECT_EQ(readers_only.exit_status, 2) << readers_only.out << readers_only.err;
    EXPECT_THAT(readers_only.err, HasSubstr("cannot be told without root"));
    const auto as_root = tool(
        {"--diff", "--fail-on-growth", "--users", path("users"), path("old.tab"), path("new.tab")});
    EXPECT_EQ(as_root.exit_status, 1) << as_root.err;
}

// A review decides only the programs whose rows differ: a change of
// comments alone asks the name service for no user's groups, and a change
// of one row asks each user's passwd entry and group list once, however
// many views and rules are judged.
TEST_F(ChangeReviewTest, OnlyTheRowsThatDifferAreDecided)
{
    const std::string base = "alarms\tNOPROMPTGROUPS=operators\n"
                             "monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n";
    sandbox_.write("old.tab", base);
    const auto counted = [&](const std::string &new_text) {
        sandbox_.write("new.tab", new_text);
        const auto run = sandbox_.run_command({TERVAN_CHECK_PATH, "--diff", "--users",
                                               path("users"), path("old.tab"), path("new.tab")},
                                              {}, {TERVAN_LOOKUP_COUNTER_PATH});
        return std::pair(run, tervanauth::testing::lookups_counted(run));
    };
    const auto users = static_cast<int>(kUsers.size());
    const auto [comments, comment_lookups] = counted("# reviewed\n" + base);
    EXPECT_EQ(comments.exit_status, 0) << comments.err;
    ASSERT_FALSE(comment_lookups.empty()) << comments.err;
    EXPECT_EQ(comment_lookups.at("getgrouplist"), 0) << comments.err;
    EXPECT_LE(comment_lookups.at("getpwnam_r"), users) << comments.err;

    const auto [one_row, row_lookups] =
        counted("alarms\tNOPROMPTGROUPS=operators,engineers\n" + lines_of(base)[1] + "\n");
    EXPECT_EQ(one_row.exit_status, 1) << one_row.err;
    EXPECT_THAT(user_lines(one_row.out),
                ElementsAre("bob alarms: refused -> granted (new line 1, item \"engineers\")"));
    ASSERT_FALSE(row_lookups.empty()) << one_row.err;
    EXPECT_LE(row_lookups.at("getgrouplist"), users) << one_row.err;
    EXPECT_LE(row_lookups.at("getpwnam_r"), users) << one_row.err;
}

// The candidate is judged as it will be installed, in the old table's place
// with its owner and mode: what keeps the users from the candidate where it
// stands (an ACL, root's 0700 home, umask 077) hides no growth; a user the
// installed table keeps out is refused by both, and that is said.
TEST_F(ChangeReviewTest, DiffJudgesTheCandidateAsInstalled)
{
    if (::geteuid() != 0 || std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "answering as another user needs root, and setfacl (scripts/setup.sh)";
    const std::string narrow = "monitor\tNOPROMPTGROUPS=operators\n";
    const std::string wide = "monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n";
    sandbox_.write("old.tab", narrow);
    sandbox_.write("new.tab", wide);
    ASSERT_EQ(std::system(("setfacl -m u:1002:--- " + path("new.tab")).c_str()), 0);
    const auto grows = tool(
        {"--diff", "--fail-on-growth", "--users", path("users"), path("old.tab"), path("new.tab")});
    EXPECT_EQ(grows.exit_status, 1) << grows.err;
    EXPECT_THAT(user_lines(grows.out),
                ElementsAre("bob monitor: refused -> caution (new line 1, item \"engineers\")"));
    EXPECT_THAT(grows.err, HasSubstr("is judged as installed in the place of"));

    // A candidate in a directory no user can search, as in root's home.
    std::filesystem::create_directory(sandbox_.root() / "private");
    std::filesystem::permissions(sandbox_.root() / "private", std::filesystem::perms::owner_all);
    sandbox_.write("private/new.tab", wide);
    const auto hidden = tool({"--diff", "--fail-on-growth", "--users", path("users"),
                              path("old.tab"), path("private/new.tab")});
    EXPECT_EQ(hidden.exit_status, 1) << hidden.err;

    // The installed table keeps alice out: in its place both tables refuse
    // her; but the candidate as it stands, with its own mode and no ACL,
    // which an install by mv gives it, lets her in: a growth of that view.
    sandbox_.write("new.tab", narrow);
    ASSERT_EQ(std::system(("setfacl -m u:1001:--- " + path("old.tab")).c_str()), 0);
    const auto kept_out = tool(
        {"--diff", "--fail-on-growth", "--users", path("users"), path("old.tab"), path("new.tab")});
    EXPECT_EQ(kept_out.exit_status, 1) << kept_out.err;
    EXPECT_THAT(kept_out.err, HasSubstr("1 user cannot read " + path("old.tab") +
                                        ": the module refuses them by either table"));
    EXPECT_THAT(lines_of(kept_out.out),
                ElementsAre("alice monitor: refused -> granted (new line 1, item \"operators\") "
                            "[installed by mv, with its own owner, mode and ACL]"));
    EXPECT_THAT(kept_out.err, HasSubstr("(1 more growth that way)"));
    // The candidate with the installed table's ACL too: no growth either way.
    ASSERT_EQ(std::system(("setfacl -m u:1001:--- " + path("new.tab")).c_str()), 0);
    EXPECT_EQ(tool({"--diff", "--fail-on-growth", "--users", path("users"), path("old.tab"),
                    path("new.tab")})
                  .exit_status,
              0);

    // Where no user can read the old table, nothing is judged: never a pass.
    const auto nobody = tool({"--diff", "--fail-on-growth", "--users", path("users"),
                              path("private/new.tab"), path("old.tab")});
    EXPECT_EQ(nobody.exit_status, 2) << nobody.err;
    EXPECT_THAT(nobody.err, HasSubstr("so nothing is judged"));
}

// Who can read the table decides as much as its lines: a candidate with the
// same lines but a mode that lets a group's members read it, kept in root's
// 0700 home, is a rule change for that group, and through the real libpam
// the module refuses a member before the mv and grants them after it.
TEST_F(ChangeReviewTest, WhoCanReadTheTableIsARule)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "answering as another user needs root";
    const std::string lines = "monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n";
    const auto mode = [&](const std::string &name, std::filesystem::perms perms) {
        std::filesystem::permissions(sandbox_.root() / name, perms);
    };
    using std::filesystem::perms;
    sandbox_.write("old.tab", lines);
    mode("old.tab", perms::owner_read | perms::owner_write | perms::group_read);
    std::filesystem::create_directory(sandbox_.root() / "private");
    mode("private", perms::owner_all);
    sandbox_.write("private/new.tab", lines);
    mode("private/new.tab",
         perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    const auto review = [&] {
        return tool({"--diff", "--fail-on-growth", "--users", path("users"), path("old.tab"),
                     path("private/new.tab")});
    };
    const auto grows = review();
    EXPECT_EQ(grows.exit_status, 1) << grows.err;
    EXPECT_THAT(rule_lines(grows.out),
                ElementsAre("members of operators: monitor refused (cannot read the old table) "
                            "-> granted (new line 1)",
                            "members of engineers: monitor refused (cannot read the old table) "
                            "-> caution (new line 1)"))
        << grows.out;
    EXPECT_THAT(grows.err, HasSubstr("2 rules change (2 give more access, 0 less)"));
    // The twin with the installed table's mode: nothing changes for anyone.
    mode("private/new.tab", perms::owner_read | perms::owner_write | perms::group_read);
    const auto alike = review();
    EXPECT_EQ(alike.exit_status, 0) << alike.out << alike.err;

    // A checkout made under umask 077 that the site's install step writes
    // with mode 0644 (install -m 0644, a copy with mode=0644): neither cp
    // nor mv shows the growth; the install's own mode does.
    mode("private/new.tab", perms::owner_read | perms::owner_write);
    EXPECT_EQ(review().exit_status, 0) << "no install the tool can see gives a reader";
    const auto installed = tool({"--diff", "--fail-on-growth", "--install-mode", "0644", "--users",
                                 path("users"), path("old.tab"), path("private/new.tab")});
    EXPECT_EQ(installed.exit_status, 1) << installed.err;
    EXPECT_EQ(rule_lines(installed.out).size(), 2U) << installed.out;
    EXPECT_THAT(installed.out, HasSubstr("[as installed with mode 0644]"));
    EXPECT_EQ(tool({"--diff", "--fail-on-growth", "--install-mode", "0640", "--users",
                    path("users"), path("old.tab"), path("private/new.tab")})
                  .exit_status,
              0)
        << "the twin installed with the table's own mode";
    EXPECT_EQ(tool({"--diff", "--install-mode", "0x644", path("old.tab"), path("private/new.tab")})
                  .exit_status,
              2);

    // The module is the judge: alice, an operator, through libpam as
    // herself, before and after the candidate is moved into place.
    mode("private/new.tab",
         perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    sandbox_.service(
        "reads", {"auth required " + tervanauth::testing::module_path() + " " + path("old.tab")});
    sandbox_.run(tervanauth::testing::HostCall{});
    const auto as_alice = [&] {
        return sandbox_
            .run_command({"setpriv", "--reuid=1001", "--regid=1001", "--groups=2000",
                          path("bin/monitor"), "--user", "alice", path("pam.d"), "reads"})
            .result;
    };
    EXPECT_NE(as_alice(), 0) << "she cannot read the installed table";
    std::filesystem::rename(sandbox_.root() / "private" / "new.tab", sandbox_.root() / "old.tab");
    EXPECT_EQ(as_alice(), 0) << "moved into place, the candidate grants her";
}

// A gate in CI fails only when access grows; the formats carry the same
// changes.
TEST_F(ChangeReviewTest, DiffGateAndFormats)
{
    const std::string wide = "monitor\tNOPROMPTGROUPS=operators,engineers\n";
    const std::string narrow = "monitor\tNOPROMPTGROUPS=operators\n";
    EXPECT_EQ(diff(wide, narrow, {"--fail-on-growth"}).exit_status, 0) << "access only shrinks";
    EXPECT_EQ(diff(narrow, wide, {"--fail-on-growth"}).exit_status, 1) << "access grows";
    EXPECT_EQ(diff(wide, narrow).exit_status, 1) << "any change without the option";
    // The growth order: refused < caution < granted, the caution a step of
    // its own each way.
    const std::string asked = "monitor\tPROMPTGROUPS=operators\n";
    EXPECT_EQ(diff(asked, narrow, {"--fail-on-growth"}).exit_status, 1) << "caution -> granted";
    EXPECT_EQ(diff(narrow, asked, {"--fail-on-growth"}).exit_status, 0) << "granted -> caution";
    EXPECT_EQ(diff("", asked, {"--fail-on-growth"}).exit_status, 1) << "refused -> caution";
    EXPECT_EQ(diff(asked, "", {"--fail-on-growth"}).exit_status, 0) << "caution -> refused";

    const auto json = diff(narrow, wide, {"--format", "json"});
    const auto records = nlohmann::json::parse(json.out);
    ASSERT_EQ(records.size(), 2U) << json.out; // the rule, then bob (dave had operators)
    EXPECT_EQ(records[0]["kind"], "rule");
    EXPECT_EQ(records[0]["group"], "engineers");
    EXPECT_EQ(records[0]["gid"], 2001);
    EXPECT_EQ(records[0]["grows"], true);
    EXPECT_EQ(records[1]["kind"], "user");
    EXPECT_EQ(records[1]["user"], "bob");
    EXPECT_EQ(records[1]["program"], "monitor");
    EXPECT_EQ(records[1]["before"], "refused");
    EXPECT_EQ(records[1]["after"], "granted");
    EXPECT_EQ(records[1]["grows"], true);
    EXPECT_EQ(records[1]["after_item"], "engineers");

    // Several records are one JSON document.
    const auto several = diff("", wide, {"--format", "json"});
    const auto all = nlohmann::json::parse(several.out, nullptr, false);
    ASSERT_FALSE(all.is_discarded()) << several.out;
    // Two rules (operators, engineers); alice and dave by operators, bob by
    // engineers.
    EXPECT_EQ(all.size(), 5U) << several.out;

    const auto csv = diff(narrow, wide, {"--format", "csv"});
    EXPECT_THAT(lines_of(csv.out),
                ElementsAre("kind,name,program,before,after,grows,before_line,after_line\r",
                            "rule,engineers,monitor,refused,granted,true,0,1\r",
                            "user,bob,monitor,refused,granted,true,0,1\r"));
    // A refused side has no line: 0, before or after.
    const auto taken = diff(wide, narrow, {"--format", "csv"});
    EXPECT_THAT(lines_of(taken.out),
                ElementsAre("kind,name,program,before,after,grows,before_line,after_line\r",
                            "rule,engineers,monitor,granted,refused,false,1,0\r",
                            "user,bob,monitor,granted,refused,false,1,0\r"));
    EXPECT_THAT(json.err, HasSubstr("1 rule changes (1 gives more access, 0 less), for every "
                                    "member of the groups; 1 verdict changes (1 gives more "
                                    "access, 0 less) for 5 users the name service knows"));

    // The rules answer for every member, whoever the review's population
    // holds: a growth for engineers fails the gate when the users it knows
    // (a directory that enumerates nobody, a --users file) hold none of them.
    sandbox_.write("alice-only", "alice\n");
    sandbox_.write("old.tab", narrow);
    sandbox_.write("new.tab", wide);
    const auto unseen = tool({"--diff", "--fail-on-growth", "--users", path("alice-only"),
                              path("old.tab"), path("new.tab")});
    EXPECT_EQ(unseen.exit_status, 1) << unseen.err;
    EXPECT_THAT(unseen.out, HasSubstr("members of engineers: monitor refused -> granted"));
    EXPECT_THAT(unseen.err, HasSubstr("0 verdicts change (0 give more access, 0 less) for 1 "
                                      "user the name service knows"));
    // A group written by name in one version and by gid in the other is one
    // group: no rule changes.
    const auto by_gid =
        diff(wide, "monitor\tNOPROMPTGROUPS=operators,2001\n", {"--fail-on-growth"});
    EXPECT_EQ(by_gid.exit_status, 0) << by_gid.out << by_gid.err;
    EXPECT_EQ(by_gid.out, "");
    // A group no entry names yet is a rule too: created later, it would run
    // the program.
    const auto not_yet =
        diff(narrow, "monitor\tNOPROMPTGROUPS=operators,newcrew\n", {"--fail-on-growth"});
    EXPECT_EQ(not_yet.exit_status, 1) << not_yet.err;
    EXPECT_THAT(not_yet.out, HasSubstr("members of newcrew (no such group yet): monitor refused "
                                       "-> granted (new line 1)"));
    // Named in both versions, it is one group, and one rule line.
    const auto moved_up =
        diff("monitor\tPROMPTGROUPS=newcrew\n", "monitor\tNOPROMPTGROUPS=newcrew\n");
    EXPECT_THAT(rule_lines(moved_up.out),
                ElementsAre("members of newcrew (no such group yet): monitor caution -> granted "
                            "(old line 1; new line 1)"));
    // So is a gid no group has yet, written as the module reads it: an id.
    const auto no_gid_yet =
        diff(narrow, "monitor\tNOPROMPTGROUPS=operators,4242\n", {"--fail-on-growth"});
    EXPECT_EQ(no_gid_yet.exit_status, 1) << no_gid_yet.err;
    EXPECT_THAT(rule_lines(no_gid_yet.out),
                ElementsAre("members of gid 4242 (no such group yet): monitor refused -> granted "
                            "(new line 1)"));
    // An item past the largest gid is read as (gid_t)-1, which no group can
    // have; an item with a leading space is quoted, so that the space shows.
    EXPECT_THAT(rule_lines(diff(narrow, "monitor\tNOPROMPTGROUPS=operators,4294967296\n").out),
                ElementsAre("members of gid 4294967295 (written \"4294967296\": no group can have "
                            "this gid): monitor refused -> granted (new line 1)"));
    EXPECT_THAT(rule_lines(diff(narrow, "monitor\tNOPROMPTGROUPS=operators, newcrew\n").out),
                ElementsAre("members of \" newcrew\" (no such group yet): monitor refused -> "
                            "granted (new line 1)"));
    // Two groups that do not exist yet are two groups: one's new item gives
    // the other nothing.
    const auto two_new = diff("monitor\tPROMPTGROUPS=newcrew\n",
                              "monitor\tNOPROMPTGROUPS=othercrew\tPROMPTGROUPS=newcrew\n");
    EXPECT_THAT(rule_lines(two_new.out),
                ElementsAre("members of othercrew (no such group yet): monitor refused -> granted "
                            "(new line 1)"));

    sandbox_.write("old.tab", narrow);
    const auto missing =
        tool({"--diff", "--users", path("users"), path("old.tab"), path("nowhere.tab")});
    EXPECT_EQ(missing.exit_status, 2) << "trouble, as diff(1) has it";
    EXPECT_THAT(missing.err, HasSubstr(path("nowhere.tab") + ": cannot be opened\n"));
    const auto directory =
        tool({"--diff", "--users", path("users"), path("old.tab"), sandbox_.root().string()});
    EXPECT_EQ(directory.exit_status, 2);
    EXPECT_THAT(directory.err,
                HasSubstr(sandbox_.root().string() + ": cannot be opened (not a regular file)"));
    EXPECT_EQ(tool({"--diff", path("old.tab")}).exit_status, 2) << "one table is a usage error";
    // The operands are files to compare: relative to the working directory,
    // as the manual's own example names the candidate.
    sandbox_.write("new.tab", wide);
    const auto relative = sandbox_.run_command(
        {TERVAN_CHECK_PATH, "--diff", "--users", path("users"), path("old.tab"), "new.tab"}, {}, {},
        {}, {}, tervanauth::testing::StandardOutput::File, sandbox_.root().string());
    EXPECT_EQ(relative.exit_status, 1) << relative.err;
    EXPECT_THAT(relative.out, HasSubstr("bob monitor: refused -> granted"));
}

// Rules that could never fail are said: a user who does not exist is an
// error, a program no table names a warning that --strict counts.
TEST_F(ChangeReviewTest, ExpectRulesThatCannotFailAreSaid)
{
    sandbox_.write("l.tab", "monitor\tNOPROMPTGROUPS=operators\n");
    sandbox_.write("rules", "alice monitor granted\nveraa monitor refused\n");
    const auto unknown_user = tool({"--expect", path("rules"), path("l.tab")});
    EXPECT_EQ(unknown_user.exit_status, 2);
    EXPECT_THAT(unknown_user.err, HasSubstr(path("rules") + ":2: error: no such user \"veraa\""));

    sandbox_.write("rules", "alice monitor granted\ncarol moniter refused\n");
    const auto unknown_program = tool({"--expect", path("rules"), path("l.tab")});
    EXPECT_EQ(unknown_program.exit_status, 0) << "a warning";
    EXPECT_THAT(unknown_program.err,
                HasSubstr(path("rules") + ":2: warning: no table names \"moniter\""));
    EXPECT_THAT(unknown_program.err, HasSubstr("2 of 2 rules hold, 1 warning"));
    EXPECT_EQ(tool({"--expect", "--strict", path("rules"), path("l.tab")}).exit_status, 1);

    // A rule about a group: what a member of that group alone is given, by
    // the table's lines (a misspelt group is an error, as a misspelt user).
    sandbox_.write("rules", "@operators monitor granted\n@engineers monitor refused\n"
                            "@2001 monitor caution\n");
    const auto groups = tool({"--expect", path("rules"), path("l.tab")});
    EXPECT_EQ(groups.exit_status, 1) << groups.err;
    EXPECT_EQ(groups.out, path("rules") + ":3: @2001 monitor: expected caution for a member of "
                                          "engineers alone, the module decides refused\n");
    EXPECT_THAT(groups.err, HasSubstr("2 of 3 rules hold"));
    sandbox_.write("rules", "@operaters monitor granted\n");
    const auto misspelt = tool({"--expect", path("rules"), path("l.tab")});
    EXPECT_EQ(misspelt.exit_status, 2);
    EXPECT_THAT(misspelt.err, HasSubstr(path("rules") + ":1: error: no such group \"operaters\""));

    // A table that does not exist refuses everything: a rule that a program
    // is refused holds, and the misspelt path is said.
    sandbox_.write("rules", "carol monitor refused\n");
    const auto no_table = tool({"--expect", path("rules"), path("missing.tab")});
    EXPECT_EQ(no_table.exit_status, 0) << "a warning";
    EXPECT_THAT(no_table.err, HasSubstr("warning: " + path("missing.tab") + ": cannot be opened"));
    EXPECT_EQ(tool({"--expect", "--strict", path("rules"), path("missing.tab")}).exit_status, 1);
    // A file of no rule holds nothing.
    sandbox_.write("rules", "# to be written\n");
    const auto no_rule = tool({"--expect", path("rules"), path("l.tab")});
    EXPECT_EQ(no_rule.exit_status, 0) << "a warning";
    EXPECT_THAT(no_rule.err, HasSubstr(path("rules") + ": warning: no rule: nothing is held"));
    EXPECT_EQ(tool({"--expect", "--strict", path("rules"), path("l.tab")}).exit_status, 1);

    // A user who cannot read the table: the reason says so first.
    sandbox_.write("rules", "alice monitor granted\n");
    std::filesystem::permissions(sandbox_.root() / "l.tab",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    if (::geteuid() == 0) {
        const auto unreadable = tool({"--expect", path("rules"), path("l.tab")});
        EXPECT_EQ(unreadable.exit_status, 1);
        EXPECT_THAT(unreadable.out, HasSubstr("expected granted, the module decides refused: alice "
                                              "cannot read"));
        EXPECT_THAT(unreadable.out,
                    HasSubstr("; a setuid or setgid host that can read the table decides "
                              "otherwise: granted"));
        // Judged by the lines, as a candidate in a checkout no user reaches.
        EXPECT_EQ(tool({"--expect", "--content-only", path("rules"), path("l.tab")}).exit_status,
                  0);

        // A refusal that holds only because the user cannot read the table
        // is no pass of the lines: a warning, which --strict fails, and
        // --content-only finds the grant.
        sandbox_.write("rules", "dave monitor refused\n");
        std::filesystem::permissions(sandbox_.root() / "rules",
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
        const auto by_mode = tool({"--expect", path("rules"), path("l.tab")});
        EXPECT_EQ(by_mode.exit_status, 0) << by_mode.err;
        EXPECT_THAT(by_mode.err,
                    HasSubstr(path("rules") + ":1: warning: holds only because dave cannot read " +
                              path("l.tab") + " where it stands (by its lines: granted"));
        EXPECT_EQ(tool({"--expect", "--strict", path("rules"), path("l.tab")}).exit_status, 1);
        const auto by_lines = tool({"--expect", "--content-only", path("rules"), path("l.tab")});
        EXPECT_EQ(by_lines.exit_status, 1);
        EXPECT_THAT(by_lines.out, HasSubstr("dave monitor: expected refused, the module decides "
                                            "granted"));
    }
}

// --diff and --expect agree with --explain: on random tables, a change is
// named exactly where the two tables' explanations differ, and the
// explanations kept as rules hold.
TEST_F(ChangeReviewTest, DiffAgreesWithExplainOnRandomTables)
{
    std::mt19937 random(20261219);
    const std::vector<std::string> items = {"operators", "engineers", "remoteops",  "users",
                                            "2001",      "1001",      "nosuchgroup"};
    const std::vector<std::string> programs = {"alarms", "monitor", "tuning"};
    const auto random_table = [&] {
        return tables_at_random(random, programs, [&] { return items[random() % items.size()]; });
    };
    const auto explained = [&](const std::string &table, const std::string &user,
                               const std::string &program) {
        const auto run = tool({"--explain", user, program, path(table)});
        const auto lines = lines_of(run.out);
        return lines.empty() ? std::string("none") : lines[0];
    };
    // Under a wrapper such as valgrind each of the tool's runs is slow: a few
    // pairs there, the full count otherwise.
    const int pairs = std::getenv("TERVAN_TEST_WRAPPER") != nullptr ? 3 : 25;
    for (int pair = 0; pair < pairs; ++pair) {
        const std::string old_text = random_table();
        const std::string new_text = random_table();
        const auto changes = diff(old_text, new_text);
        const auto named = user_lines(changes.out);
        std::set<std::string> expected;
        for (const auto &user : kUsers)
            for (const std::string program : {"alarms", "monitor", "monitor2", "tuning"}) {
                const auto before = explained("old.tab", user, program);
                const auto after = explained("new.tab", user, program);
                if (before != after)
                    expected.insert(user + " " + program + ": " + before + " -> " + after);
            }
        std::set<std::string> named_verdicts;
        for (const auto &line : named)
            named_verdicts.insert(line.substr(0, line.find(" (")));
        EXPECT_EQ(named_verdicts, expected) << "old:\n" << old_text << "new:\n" << new_text;
        EXPECT_EQ(changes.exit_status, expected.empty() && rule_lines(changes.out).empty() ? 0 : 1);

        // The new table's explanations, kept as rules, all hold.
        std::string rules;
        for (const auto &user : kUsers)
            for (const std::string program : {"alarms", "monitor", "tuning"})
                rules += user + " " + program + " " + explained("new.tab", user, program) + "\n";
        sandbox_.write("rules", rules);
        const auto held = tool({"--expect", path("rules"), path("new.tab")});
        EXPECT_EQ(held.exit_status, 0) << held.out << "new:\n" << new_text;
    }
}

// The rules --diff names hold against the module through libpam, both
// ways, on random pairs of tables in a world of its own: every growth it
// names is a growth for a user who is a member of that group alone, and
// every user (random groups, listed or primary) whose verdict the module
// grows is reached by a growth it names for a group of theirs.
TEST_F(ChangeReviewTest, RuleChangesHoldAgainstTheModule)
{
    std::mt19937 random(20261220);
    constexpr int kGroups = 5;
    constexpr int kUsersInWorld = 8;
    const auto group_name = [](int g) { return "g" + std::to_string(g); };
    const auto group_id = [](int g) { return 7000 + g; };
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
    std::string group = "root:x:0:\n";
    std::map<int, std::vector<std::string>> listed;         // group -> the users its entry lists
    std::map<std::string, std::set<std::string>> groups_of; // user -> group names
    // A member of each group alone: by its group entry for even groups, by
    // primary group for odd ones (its private group is named by no table).
    for (int g = 0; g < kGroups; ++g) {
        const std::string user = "only_" + group_name(g);
        const int primary = g % 2 == 1 ? group_id(g) : 7100 + g;
        passwd += user + ":x:" + std::to_string(7200 + g) + ":" + std::to_string(primary) +
                  "::/:/bin/sh\n";
        if (g % 2 == 0) {
            listed[g].push_back(user);
            group += "private" + std::to_string(g) + ":x:" + std::to_string(primary) + ":\n";
        }
    }
    for (int u = 0; u < kUsersInWorld; ++u) {
        const std::string user = "r" + std::to_string(u);
        const int primary = static_cast<int>(random() % kGroups);
        groups_of[user].insert(group_name(primary));
        passwd += user + ":x:" + std::to_string(7300 + u) + ":" +
                  std::to_string(group_id(primary)) + "::/:/bin/sh\n";
        for (int g = 0; g < kGroups; ++g)
            if (random() % 3 == 0) {
                listed[g].push_back(user);
                groups_of[user].insert(group_name(g));
            }
    }
    for (int g = 0; g < kGroups; ++g) {
        std::string members;
        for (const auto &member : listed[g])
            members += (members.empty() ? "" : ",") + member;
        group += group_name(g) + ":x:" + std::to_string(group_id(g)) + ":" + members + "\n";
    }
    sandbox_.write("passwd", passwd);
    sandbox_.write("group", group);

    const std::vector<std::string> programs = {"alarms", "monitor", "tuning"};
    const auto random_item = [&] {
        const int g = static_cast<int>(random() % kGroups);
        return random() % 2 == 0 ? group_name(g) : std::to_string(group_id(g));
    };
    const auto random_table = [&] { return tables_at_random(random, programs, random_item); };
    for (const char *version : {"old", "new"})
        sandbox_.service(version, {"auth required " + tervanauth::testing::module_path() + " " +
                                   path(std::string(version) + ".tab")});
    // The module's verdict through libpam: 2 granted, 1 caution, 0 refused;
    // asked once for each table text (each pair's new table is the next
    // pair's old one).
    std::map<std::tuple<std::string, std::string, std::string>, int> decided;
    const auto strength = [&](const std::string &user, const std::string &program,
                              const char *version) {
        const auto key = std::tuple(sandbox_.read(std::string(version) + ".tab"), user, program);
        if (const auto known = decided.find(key); known != decided.end())
            return known->second;
        tervanauth::testing::HostCall call;
        call.program = program;
        call.service = version;
        call.args = {"--user", user, "--answer", "y"};
        const HostRun run = sandbox_.run(call);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return decided[key] = run.result != 0 ? 0 : run.conversation.empty() ? 2 : 1;
    };
    const int pairs = std::getenv("TERVAN_TEST_WRAPPER") != nullptr ? 2 : 10;
    std::string new_text = random_table();
    for (int pair = 0; pair < pairs; ++pair) {
        const std::string old_text = new_text;
        new_text = random_table();
        sandbox_.write("old.tab", old_text);
        sandbox_.write("new.tab", new_text);
        const auto reviewed =
            tool({"--diff", "--format", "json", path("old.tab"), path("new.tab")});
        const auto records = nlohmann::json::parse(reviewed.out, nullptr, false);
        ASSERT_FALSE(records.is_discarded()) << reviewed.out << reviewed.err;
        std::set<std::pair<std::string, std::string>> growths; // group, program
        for (const auto &record : records) {
            if (record["kind"] != "rule" || record["grows"] != true)
                continue;
            const std::string name = record["group"];
            const std::string program = record["program"];
            growths.emplace(name, program);
            const std::string member = "only_" + name;
            EXPECT_GT(strength(member, program, "new"), strength(member, program, "old"))
                << name << " " << program << "\nold:\n"
                << old_text << "new:\n"
                << new_text;
        }
        for (const auto &[user, names] : groups_of)
            for (const std::string program : {"alarms", "monitor", "monitor2", "tuning"}) {
                if (strength(user, program, "new") <= strength(user, program, "old"))
                    continue;
                const bool reached = std::any_of(names.begin(), names.end(), [&](const auto &name) {
                    return growths.count({name, program}) > 0;
                });
                EXPECT_TRUE(reached) << user << " gains " << program << " by no named rule\nold:\n"
                                     << old_text << "new:\n"
                                     << new_text;
            }
    }
}

// The rules with who can read each version, against the module run as each
// user through the real libpam (root only): random tables and random
// readers (modes 0600, 0604, 0640, 0644; root's group or one the tables
// name), the new table reviewed as installed with its own mode and group.
// Every growth a rule names is one for a member of that group alone, and
// every user's growth is named by a rule of a group of theirs.
TEST_F(ChangeReviewTest, RulesWithReadersHoldAgainstTheModule)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the module as each user needs root";
    std::mt19937 random(20261221);
    constexpr int kGroups = 4;
    const auto group_name = [](int g) { return "g" + std::to_string(g); };
    const auto group_id = [](int g) { return 7000 + g; };
    struct Account {
        int uid;
        int primary;
        std::vector<int> groups; // by the group entries
        std::set<std::string> names;
    };
    std::map<std::string, Account> world;
    for (int g = 0; g < kGroups; ++g)
        world["only_" + group_name(g)] = {7200 + g, 7100 + g, {group_id(g)}, {group_name(g)}};
    for (int u = 0; u < 6; ++u) {
        Account account{7300 + u, 7100 + kGroups + u, {}, {}};
        for (int g = 0; g < kGroups; ++g)
            if (random() % 3 == 0) {
                account.groups.push_back(group_id(g));
                account.names.insert(group_name(g));
            }
        world["r" + std::to_string(u)] = account;
    }
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
    std::string group = "root:x:0:\n";
    for (const auto &[name, account] : world) {
        passwd += name + ":x:" + std::to_string(account.uid) + ":" +
                  std::to_string(account.primary) + "::/:/bin/sh\n";
        group += "p" + name + ":x:" + std::to_string(account.primary) + ":\n";
    }
    for (int g = 0; g < kGroups; ++g) {
        std::string members;
        for (const auto &[name, account] : world)
            if (account.names.count(group_name(g)) > 0)
                members += (members.empty() ? "" : ",") + name;
        group += group_name(g) + ":x:" + std::to_string(group_id(g)) + ":" + members + "\n";
    }
    sandbox_.write("passwd", passwd);
    sandbox_.write("group", group);
    const std::vector<std::string> programs = {"alarms", "monitor"};
    const auto random_item = [&] { return group_name(static_cast<int>(random() % kGroups)); };
    for (const char *version : {"old", "new"})
        sandbox_.service(version, {"auth required " + tervanauth::testing::module_path() + " " +
                                   path(std::string(version) + ".tab")});
    // The module's verdict as the user: 2 granted, 1 caution, 0 refused.
    const auto strength = [&](const std::string &user, const std::string &program,
                              const char *version) {
        const Account &account = world.at(user);
        std::string groups;
        for (const int gid : account.groups)
            groups += (groups.empty() ? "" : ",") + std::to_string(gid);
        tervanauth::testing::HostCall call;
        call.program = program;
        call.service = version;
        call.args = {"--user", user, "--answer", "y"};
        call.launcher = {"setpriv", "--reuid=" + std::to_string(account.uid),
                         "--regid=" + std::to_string(account.primary),
                         groups.empty() ? "--clear-groups" : "--groups=" + groups};
        const HostRun run = sandbox_.run(call);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.result != 0 ? 0 : run.conversation.empty() ? 2 : 1;
    };
    const std::vector<mode_t> modes = {0600, 0604, 0640, 0644};
    std::map<std::string, int> tally;
    const int pairs = std::getenv("TERVAN_TEST_WRAPPER") != nullptr ? 2 : 8;
    for (int pair = 0; pair < pairs; ++pair) {
        const std::string old_text = tables_at_random(random, programs, random_item);
        const std::string new_text = tables_at_random(random, programs, random_item);
        const mode_t old_mode = modes[random() % modes.size()];
        const mode_t new_mode = modes[random() % modes.size()];
        const auto any_group = [&]() -> gid_t {
            return random() % 2 == 0
                       ? 0
                       : static_cast<gid_t>(group_id(static_cast<int>(random() % kGroups)));
        };
        const gid_t old_group = any_group();
        const gid_t new_group = any_group();
        sandbox_.write("old.tab", old_text);
        sandbox_.write("new.tab", new_text);
        ASSERT_EQ(::chown(path("old.tab").c_str(), 0, old_group), 0);
        ASSERT_EQ(::chmod(path("old.tab").c_str(), old_mode), 0);
        ASSERT_EQ(::chown(path("new.tab").c_str(), 0, new_group), 0);
        ASSERT_EQ(::chmod(path("new.tab").c_str(), new_mode), 0);
        char mode_text[8];
        std::snprintf(mode_text, sizeof mode_text, "%04o", new_mode);
        const auto reviewed =
            tool({"--diff", "--format", "json", "--install-mode", mode_text, "--install-group",
                  std::to_string(new_group), path("old.tab"), path("new.tab")});
        const auto records = nlohmann::json::parse(reviewed.out, nullptr, false);
        ASSERT_FALSE(records.is_discarded()) << reviewed.out << reviewed.err;
        const std::string where = "\nold (" + std::to_string(old_mode) + ", gid " +
                                  std::to_string(old_group) + "):\n" + old_text + "new (" +
                                  std::to_string(new_mode) + ", gid " + std::to_string(new_group) +
                                  "):\n" + new_text;
        std::set<std::pair<std::string, std::string>> growths;
        for (const auto &record : records) {
            if (record["kind"] != "rule" || record["grows"] != true)
                continue;
            ++tally["rule growths"];
            const std::string name = record["group"];
            const std::string program = record["program"];
            growths.emplace(name, program);
            EXPECT_GT(strength("only_" + name, program, "new"),
                      strength("only_" + name, program, "old"))
                << name << " " << program << where;
        }
        for (const auto &[user, account] : world)
            for (const auto &program : programs) {
                if (strength(user, program, "new") <= strength(user, program, "old"))
                    continue;
                ++tally["user growths"];
                const bool reached =
                    std::any_of(account.names.begin(), account.names.end(), [&](const auto &name) {
                        return growths.count({name, program}) > 0;
                    });
                EXPECT_TRUE(reached) << user << " gains " << program << " by no rule" << where;
            }
    }
    for (const auto &[what, count] : tally)
        std::cout << what << ": " << count << "\n";
}

// The site's rules held against the module's decision.
TEST_F(ChangeReviewTest, ExpectHoldsTheSitesRules)
{
    const std::string local = "monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n";
    const std::string remote = "monitor\tNOPROMPTGROUPS=remoteops\n";
    sandbox_.write("l.tab", local);
    sandbox_.write("r.tab", remote);
    sandbox_.write("rules", "# who runs the monitor\nalice monitor granted\n"
                            "bob monitor caution  # engineers confirm first\n\n"
                            "carol monitor refused\nerin monitor granted remote\n"
                            "alice monitor refused remote\n");
    const auto holds = tool({"--expect", path("rules"), path("l.tab"), path("r.tab")});
    EXPECT_EQ(holds.exit_status, 0) << holds.out << holds.err;
    EXPECT_THAT(holds.err, HasSubstr("5 of 5 rules hold"));

    sandbox_.write("rules", "alice monitor granted\nbob monitor granted\n");
    const auto fails = tool({"--expect", path("rules"), path("l.tab"), path("r.tab")});
    EXPECT_EQ(fails.exit_status, 1);
    EXPECT_THAT(lines_of(fails.out),
                ElementsAre(path("rules") +
                            ":2: bob monitor: expected granted, the module decides caution: "
                            "the caution is asked; any answer but Y or y ends the application "
                            "with status 7"));

    sandbox_.write("rules", "alice monitor granted\nbob monitor maybe\ncarol\n");
    const auto unreadable = tool({"--expect", path("rules"), path("l.tab")});
    EXPECT_EQ(unreadable.exit_status, 2);
    EXPECT_THAT(unreadable.err, HasSubstr(path("rules") + ":2: error: not a rule"));
    EXPECT_THAT(unreadable.err, HasSubstr(path("rules") + ":3: error: not a rule"));

    // A rule about a group holds for what its members can read: on a 0640
    // root:root table, a member of engineers alone is refused, as the user
    // rule about one of them says; --content-only judges the lines.
    if (::geteuid() == 0) {
        std::filesystem::permissions(sandbox_.root() / "l.tab",
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
        sandbox_.write("rules", "@engineers monitor caution\n");
        const auto shut = tool({"--expect", path("rules"), path("l.tab")});
        EXPECT_EQ(shut.exit_status, 1) << shut.out << shut.err;
        EXPECT_THAT(lines_of(shut.out),
                    ElementsAre(path("rules") +
                                ":1: @engineers monitor: expected caution for a "
                                "member of engineers alone, the module decides "
                                "refused: a member cannot read " +
                                path("l.tab") + " (by its lines: caution)"));
        sandbox_.write("rules", "bob monitor caution\n");
        EXPECT_EQ(tool({"--expect", path("rules"), path("l.tab")}).exit_status, 1)
            << "the user rule on the same table";
        sandbox_.write("rules", "@engineers monitor caution\n");
        EXPECT_EQ(tool({"--expect", "--content-only", path("rules"), path("l.tab")}).exit_status,
                  0);
        std::filesystem::permissions(sandbox_.root() / "l.tab", std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add);
        EXPECT_EQ(tool({"--expect", path("rules"), path("l.tab")}).exit_status, 0)
            << "the twin others can read";
    }

    // A rules file past the read limit is trouble, said, not a crash.
    sandbox_.write("rules", std::string((std::size_t{64} << 20) + 1, '#'));
    const auto too_long = tool({"--expect", path("rules"), path("l.tab")});
    EXPECT_EQ(too_long.exit_status, 2) << too_long.err;
    EXPECT_THAT(too_long.err, HasSubstr("larger than"));
}

} // namespace
