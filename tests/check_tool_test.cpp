// tervanauth-check as an administrator runs it, with users and groups from
// nss_wrapper; its explanations agree with the module's decisions.
#include "sandbox.h"
#include "stack/module_file.h"
#include "stack/pam_stack.h"
#include "temp_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <security/_pam_types.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using tervanauth::testing::HostCall;
using tervanauth::testing::HostRun;
using tervanauth::testing::Sandbox;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

using tervanauth::testing::lines_of;

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own
// Sandbox and the tables it writes do not reach the next one. Tests in this class share only the
// three helpers: owned() adds the ownership option, check() adds the program and runs it, and
// path() spells a file as the tool will print it.
class CheckToolTest : public testing::Test
{
  protected:
    // Runs the tool with the given arguments and hands back its exit status, standard output and
    // standard error without judging them, so that a test can expect a failure as easily as a
    // success. The vector is taken by value because the program's path is put in front of it.
    // Tests that need extra environment settings or the third argument of run_command call the
    // sandbox themselves.
    HostRun check(std::vector<std::string> args) const
    {
        args.insert(args.begin(), TERVAN_CHECK_PATH);
        return sandbox_.run_command(args);
    }
    // Tables written by the test belong to whoever runs it.
    std::vector<std::string> owned(std::vector<std::string> args) const
    {
        // The two words go in front of the caller's, and check() then puts the program before
        // them: owned({"t.tab"}) run by uid 1000 ends as the program, "--owner", "1000", "t.tab".
        // Being first matters where the caller's own words contain "--", since an option placed
        // after that would be read as an operand. Use it for table and service checks alone; the
        // usage test below shows --explain refusing --owner.
        args.insert(args.begin(), {"--owner", std::to_string(::getuid())});
        return args;
    }
    // Gives the absolute name under the sandbox's root. Tests pass this string to the tool and
    // also build the expected messages from it, so both sides carry one spelling.
    std::string path(const std::string &name) const { return (sandbox_.root() / name).string(); }

    Sandbox sandbox_;
};

TEST_F(CheckToolTest, ResolvesItemsInTheGroupDatabase)
{
    // Five items in one row, each a different case: a known name, an unknown name, an unknown id,
    // a number that is also the name of another group, and a number with no such double. Only the
    // middle three may be warned about.
    sandbox_.write("groups.tab", "monitor\tNOPROMPTGROUPS=operators,nosuch,4242,2001,2000\n");
    const auto resolved = check(owned({path("groups.tab")}));
    EXPECT_EQ(resolved.exit_status, 0) << "warnings alone pass\n" << resolved.out;
    // ElementsAre fixes the order and the number of lines, so this also proves that "operators"
    // and "2000" pass in silence. The item 2001 is warned about although it resolves: the fixture
    // has a group whose name is "2001" with gid 5000, and an administrator may have meant that
    // one.
    EXPECT_THAT(
        lines_of(resolved.out),
        ElementsAre(path("groups.tab") + ":1: warning: no group is named \"nosuch\"",
                    path("groups.tab") + ":1: warning: no group has the id 4242 (item \"4242\")",
                    path("groups.tab") +
                        ":1: warning: item \"2001\" is read as the group id 2001, not as "
                        "the group of that name (gid 5000)",
                    "1 table checked: 0 errors, 3 warnings"));

    // The same table with look-ups switched off. All three warnings came from the group database,
    // so none is left and the summary stands alone.
    const auto unresolved = check(owned({"--no-resolve", path("groups.tab")}));
    EXPECT_THAT(lines_of(unresolved.out), ElementsAre("1 table checked: 0 errors, 0 warnings"));
}

// A table of more distinct items than the look-ups keep answers for (their
// memory is bounded by the table's size): an item met after that is still
// answered exactly, a repeated unknown one warned each time.
TEST_F(CheckToolTest, ItemsPastTheKeptAnswersAreResolvedAlike)
{
    std::string table;
    // Counting from 10000 keeps every number five digits wide, so the rows p10000 to p29999 are
    // already in byte order. With numbers from 0, "p10" would sort before "p9" and the check would
    // add errors about unreachable rows to the counts below.
    for (int i = 0; i < 20000; ++i)
        table += "p" + std::to_string(10000 + i) + "\tNOPROMPTGROUPS=g" +
                 std::to_string(10000 + i) + "\n";
    table += "zz\tNOPROMPTGROUPS=operators,4242,2001,2000,g29999\n";
    sandbox_.write("distinct.tab", table);
    const auto resolved = check(owned({path("distinct.tab")}));
    const auto lines = lines_of(resolved.out);
    EXPECT_THAT(lines,
                testing::Contains(path("distinct.tab") +
                                  ":20001: warning: no group has the id 4242 (item \"4242\")"));
    EXPECT_THAT(lines, testing::Contains(path("distinct.tab") +
                                         ":20001: warning: item \"2001\" is read as the group id "
                                         "2001, not as the group of that name (gid 5000)"));
    // The unknown names are the 20000 of the loop and g29999 once more, 20001 in all. 100 of them
    // are listed and 20001 - 100 = 19901 are counted here. The unknown id 4242 is of another kind:
    // it is still listed on its own, and does not enter this number.
    EXPECT_THAT(lines, testing::Contains(path("distinct.tab") +
                                         ": warning: 19901 more findings of this kind "
                                         "(unknown-group) are not shown"));
    // An empty vector has no back(), so the test stops here if the tool printed nothing.
    ASSERT_FALSE(lines.empty());
    // The total is 20001 unknown names, one unknown id and one number that is also a name: 20003.
    // The known items "operators" and "2000" add nothing, and the findings that were not printed
    // are included.
    EXPECT_EQ(lines.back(), "1 table checked: 0 errors, 20003 warnings");
}

// The three statuses a script relies on: 0 when there are no errors, warnings allowed; 1 when a
// table was judged and found wrong; 2 when a table could not be read at all. With several tables
// the run has a single status, so the cases below also mix a good table with a missing one.
TEST_F(CheckToolTest, ExitStatusSaysHowTheTablesFared)
{
    const auto clean = check(owned({path("local.tab"), path("remote.tab")}));
    EXPECT_EQ(clean.exit_status, 0) << clean.out;
    // The fixture table has rows that grant nobody and unknown groups on
    // purpose: warnings, no errors.
    EXPECT_EQ(lines_of(clean.out).back(), "2 tables checked: 0 errors, 14 warnings");
    EXPECT_THAT(clean.out,
                HasSubstr(path("local.tab") + ":5: warning: row for \"nolists\" grants nobody"));

    sandbox_.write("bad.tab", "zeta\tNOPROMPTGROUPS=operators\nalpha\tNOPROMPTGROUPS=operators\n");
    const auto bad = check(owned({path("bad.tab")}));
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_THAT(bad.out, HasSubstr(":2: error: row for \"alpha\" can never be reached: line 1"));

    // Called without owned(), so the tool expects root to own the table. The sandbox's files
    // belong to whoever runs the tests, which makes the expected status depend on the uid: 0 for
    // root, 1 for another user.
    const auto as_root = check({path("remote.tab")});
    EXPECT_EQ(as_root.exit_status, ::getuid() == 0 ? 0 : 1) << "tables must belong to root";

    // The readable table comes first, yet the unreadable one decides the status. The message
    // stands in the report on standard output, beside the findings of other tables.
    const auto missing = check(owned({path("remote.tab"), path("missing.tab")}));
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_THAT(missing.out, HasSubstr(path("missing.tab") + ": error: cannot read: No such file"));

    // A directory exists and can be examined, so it counts as a table judged wrong, status 1,
    // unlike the missing file above with its 2.
    const auto directory = check(owned({sandbox_.root().string()}));
    EXPECT_EQ(directory.exit_status, 1);
    EXPECT_THAT(directory.out, HasSubstr(": error: not a regular file"));

    // Bytes from a fixed formula, so a failure can be repeated exactly. For i = 0, 1, 2 and 7 they
    // are 0, 131, 6 and 150: the file begins with a NUL byte and has many values above 127. The
    // term i / 7 shifts the sequence so that it does not simply repeat every 256 bytes.
    std::string junk;
    for (int i = 0; i < 50000; ++i)
        junk += static_cast<char>((i * 131 + i / 7) % 256);
    sandbox_.write("junk.tab", junk);
    const auto binary = check(owned({path("junk.tab")}));
    // What the junk is judged to be does not matter, so 0 and 1 are both accepted. A crash would
    // give another status, and the summary expected as the last line shows that the run reached
    // its end.
    EXPECT_THAT(binary.exit_status, testing::AnyOf(0, 1)) << "binary junk must not crash it";
    EXPECT_THAT(lines_of(binary.out).back(), StartsWith("1 table checked: "));
}

// Pins down how the command line is parsed. Wrong usage gives status 2 and the usage text on
// standard error, with a first line that names the mistake; help and version give status 0 and
// write to standard output. The arguments go through check() unchanged in the refusal cases, since
// an added --owner would itself be refused by several modes.
TEST_F(CheckToolTest, UsageErrorsHelpAndVersion)
{
    for (const auto &args : std::vector<std::vector<std::string>>{
             {},
             {"--bogus", "x"},
             {"--owner"},
             {"--explain", "alice"},
             {"--sorted"},
             {"--edit", "--service", path("local.tab")},
             {"--explain", "--sorted", "alice", "monitor", path("local.tab")},
             {"--explain", "--service", path("local.tab"), "alice"},
             {"--list", "--service", path("local.tab"), "alice", "extra"},
             {"--list", "alice", "--strict", path("local.tab")},
             {"--list-all", "--format=text", path("local.tab")},
             {"--format=csv", path("local.tab")},
             {"--remote", path("local.tab")},
             {"--edit", path("a.tab"), path("b.tab")},
             {"--version", "extra"}}) {
        // The expectations in this loop do not stop the test, so one run reports each wrong case,
        // and PrintToString names the arguments it failed for. The first case is an empty list:
        // the tool started with no arguments at all.
        const auto run = check(args);
        EXPECT_EQ(run.exit_status, 2) << testing::PrintToString(args);
        EXPECT_THAT(run.err, HasSubstr("usage: tervanauth-check")) << testing::PrintToString(args);
    }
    // The first line says which option is wrong and how.
    for (const auto &[args, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-x", "t"}, "tervanauth-check: unknown option -x"},
             {{"--bogus", "t"}, "tervanauth-check: unknown option \"--bogus\""},
             {{"--bogus=1", "t"}, "tervanauth-check: unknown option \"--bogus=1\""},
             {{"--owner"}, "tervanauth-check: option \"--owner\" needs a value"},
             {{"--libpam", "1.6", "--service", "s"},
              "tervanauth-check: --libpam takes 1.5 or 1.7, not \"1.6\""},
             {{"--libpam", "1.7", "t"}, "tervanauth-check: --libpam is an option of --service"},
             {{"--list-all", "--users", "u", "--users-from-group", "g", "t"},
              "tervanauth-check: --users and --users-from-group do not go together"},
             {{"--explain", "--owner", "root", "alice", "monitor", "/t"},
              "tervanauth-check: --no-resolve and --owner are options of the table and service "
              "checks"},
             {{"--list-all", "--remote", "/t"},
              "tervanauth-check: --remote is an option of --explain and --list"},
             {{"--list", "--strict", "alice", "/t"},
              "tervanauth-check: --strict is an option of the table and service checks and of "
              "--expect"},
             {{"--diff", "--content-only", "a", "b"},
              "tervanauth-check: --content-only is an option of the table check and of --expect"},
             {{"--list-all", "--fail-on-growth", "/t"},
              "tervanauth-check: --fail-on-growth is an option of --diff"},
             {{"--list", "--users", "u", "alice", "/t"},
              "tervanauth-check: --users and --users-from-group are options of --list-all, --diff "
              "and --edit"},
             // --owner takes a user's name or a uid in decimal, nothing else.
             {{"--owner", "12x", "/t"}, "tervanauth-check: no such user: \"12x\""},
             {{"--owner", "", "/t"}, "tervanauth-check: no such user: \"\""},
             {{"--owner", "4294967296", "/t"}, "tervanauth-check: no such user: \"4294967296\""},
             {{"--owner", "99999999999999999999", "/t"},
              "tervanauth-check: no such user: \"99999999999999999999\""},
             // A file of rules with no table, or three, would decide every
             // rule as "wrong arguments": a file of refusals would hold.
             {{"--expect", "rules"}, "tervanauth-check: --expect takes FILE TABLE [REMOTE_TABLE]"},
             {{"--expect", "rules", "/a", "/b", "/c"},
              "tervanauth-check: --expect takes FILE TABLE [REMOTE_TABLE]"}}) {
        // The owner values cover ways a number can be misread. "12x" would pass as 12 if parsing
        // stopped at the letter; 4294967296 is 2 to the power 32 and would become 0, root's uid,
        // if cut to 32 bits; twenty nines do not fit in 64 bits either. Each must be reported as
        // an unknown user.
        const auto run = check(args);
        EXPECT_EQ(run.exit_status, 2) << testing::PrintToString(args);
        const auto said_lines = lines_of(run.err);
        // The next line takes front(), which an empty vector does not have. Being an ASSERT, this
        // ends the whole test and not just the current case.
        ASSERT_FALSE(said_lines.empty()) << testing::PrintToString(args) << " says nothing";
        // The whole first line is compared, not a part of it, so a change of wording in the tool
        // has to be made here too.
        EXPECT_EQ(said_lines.front(), said) << testing::PrintToString(args);
    }
    // --remote belongs to --list as to --explain.
    const auto remote_list =
        check({"--list", "--remote", "alice", path("local.tab"), path("remote.tab")});
    EXPECT_EQ(remote_list.exit_status, 0) << remote_list.err;
    EXPECT_THAT(remote_list.out, HasSubstr("alice, SSH logins"));
    const auto help = check({"-h"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.out, HasSubstr("--explain"));
    EXPECT_THAT(help.out, HasSubstr("USER|@GROUP PROGRAM")) << "rules about groups";
    EXPECT_THAT(help.out, HasSubstr("--install-mode MODE"));
    // Options in any order, "--format json" as "--format=json", "--" before
    // operands that begin with a dash.
    const auto json = check(owned({path("local.tab"), "--format", "json", "--no-resolve"}));
    // The table is given before the options and "json" stands as a separate word. A count of one
    // table shows that "json" was taken as the option's value and not as a second file. Output
    // that is not JSON makes parse() throw, which GoogleTest reports as a failure.
    EXPECT_EQ(nlohmann::json::parse(json.out).at("tables"), 1) << json.out << json.err;
    // Without the "--", the name would be read as an unknown option. Status 2 alone could not tell
    // the two apart, as both give it, so the message about reading the file is what proves the
    // point.
    const auto dashed = check(owned({"--no-resolve", "--", "-missing.tab"}));
    EXPECT_EQ(dashed.exit_status, 2);
    EXPECT_THAT(dashed.err, HasSubstr("-missing.tab: error: cannot read"));
    const auto version = check({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_THAT(version.out, StartsWith("tervanauth-check " TERVANAUTH_VERSION "\n"));
    // Builds of one version from different commits are told apart.
    EXPECT_THAT(version.out, testing::ContainsRegex("\nbuilt from (commit [0-9a-f]{12}|a source "
                                                    "tree without git)\n"));
    // The release name is taken from the same admin functions the test is linked with, so the
    // expected text follows the library the build was made for and needs no edit when that
    // changes.
    EXPECT_THAT(version.out, HasSubstr("reads PAM service files as " +
                                       std::string(tervanauth::admin::release_name(
                                           tervanauth::admin::built_for_release())) +
                                       " does"));
}

// --libpam reads a service as the other release would: a blank line inside a
// continuation joins on 1.5 and ends the line on 1.7, where pam_permit then
// ends the stack before the module.
TEST_F(CheckToolTest, LibpamChoosesTheReleaseAServiceIsReadAs)
{
    sandbox_.write("blank.pam", "auth optional pam_permit.so \\\n\nauth sufficient pam_permit.so\n"
                                "auth required " +
                                    tervanauth::testing::module_path() + " " + path("local.tab") +
                                    "\n");
    // The two runs also use the two spellings of the option, a separate value here and
    // "--libpam=1.7" below.
    const auto as_1_5 =
        check(owned({"--no-resolve", "--service", "--libpam", "1.5", path("blank.pam")}));
    const auto as_1_7 =
        check(owned({"--no-resolve", "--service", "--libpam=1.7", path("blank.pam")}));
    EXPECT_THAT(as_1_5.out, Not(HasSubstr("bypass"))) << as_1_5.out;
    // The tail of the summary names the architecture the services were judged for. It is asked of
    // native_loader() so that the test holds on each architecture it is built on.
    const std::string judged_for =
        " reads them, for " + tervanauth::admin::native_loader().architecture + " applications)";
    EXPECT_THAT(as_1_5.out, HasSubstr("(services read as Linux-PAM 1.5" + judged_for));
    EXPECT_THAT(as_1_7.out, HasSubstr("ends the stack with success before pam_tervanauth"));
    EXPECT_THAT(as_1_7.out, HasSubstr("(services read as Linux-PAM 1.7" + judged_for));
    EXPECT_EQ(as_1_7.exit_status, 1);
    // Even the reading in which the stack holds warns that the other release would read it
    // differently, since the file may be moved or the library upgraded.
    EXPECT_THAT(as_1_5.out, HasSubstr("warning: Linux-PAM 1.5 and Linux-PAM 1.7 read the auth "
                                      "stack differently"));
}

// A read error part way through a table is never its end: no findings of half
// a table, no sorted half table, and the run fails.
TEST_F(CheckToolTest, AReadErrorFailsTheRun)
{
    // The first row is 31 bytes long and the whole file 60, so a limit of 40 falls inside the
    // second row. One complete row comes before the failure, which is what makes the case hard: a
    // tool that took the error for the end of the file would have a plausible table to report on
    // or to sort.
    sandbox_.write("cut.tab", "alpha\tNOPROMPTGROUPS=operators\nmonitor\tNOPROMPTGROUPS=10010\n");
    const std::map<std::string, std::string> fault = {{"TERVAN_FAULT_FILE", path("cut.tab")},
                                                      {"TERVAN_FAULT_READ_LIMIT", "40"}};
    // Does what check() does, but also passes the fault settings as environment and the read-fault
    // path as the third argument of run_command, which check() has no way to do. It holds fault by
    // reference, so the map has to outlive the lambda's calls.
    const auto run_with_fault = [&](std::vector<std::string> args) {
        args.insert(args.begin(), TERVAN_CHECK_PATH);
        return sandbox_.run_command(args, fault, {TERVAN_READ_FAULT_PATH});
    };
    const auto checked = run_with_fault(owned({path("cut.tab")}));
    EXPECT_EQ(checked.exit_status, 2);
    EXPECT_THAT(checked.out,
                HasSubstr(path("cut.tab") + ": error: cannot read: Input/output error\n"));
    EXPECT_THAT(checked.err, HasSubstr(path("cut.tab") + ": error: cannot read"))
        << "said where a redirected report does not hide it";
    EXPECT_THAT(checked.out, Not(HasSubstr(": warning:"))) << "nothing of half a table";

    // Run without owned(), because --owner belongs to the table and service checks. Here standard
    // output is the new table itself, perhaps redirected over a real one, so it must stay empty
    // and the error can only go to standard error.
    const auto sorted = run_with_fault({"--sorted", path("cut.tab")});
    EXPECT_EQ(sorted.exit_status, 2);
    EXPECT_EQ(sorted.out, "") << "a cut table must not be written out";
    EXPECT_THAT(sorted.err, HasSubstr("cannot read: Input/output error"));
}

// Stacks in which a refusal does not count, each found; files that are no
// service files are refused rather than read.
TEST_F(CheckToolTest, ServiceStacksThatLetARefusedUserInFail)
{
    // The end of a service line: the module's path and one good table. The table is in order in
    // each stack below, so the errors come from the stack around the module.
    const std::string module = tervanauth::testing::module_path() + " " + path("local.tab");
    // A complete service file of its own, which the last case includes in order to name the module
    // a second time.
    sandbox_.write("listing", "auth required " + module + "\n");
    // One case: what labels it in failure messages, text is the service file, and code is the
    // finding that must be among those reported.
    struct Stack {
        const char *what;
        std::string text;
        const char *code;
    };
    // With default=ignore a refusal casts no vote, and pam_permit after it succeeds. A sufficient
    // pam_permit in front ends the stack before the module is asked. The control "requird" and the
    // module name "pam_tervanaut" each lack a letter, as a typing mistake would. The last stack
    // reaches the module twice, once through the included file.
    for (const Stack &s : {
             Stack{"failure ignored",
                   "auth [success=ok default=ignore] " + module + "\nauth required pam_permit.so\n",
                   "refusal-ignored"},
             Stack{"sufficient before",
                   "auth sufficient pam_permit.so\nauth required " + module + "\n", "bypass"},
             Stack{"unknown control", "auth requird " + module + "\n", "unknown-control"},
             Stack{"module named nowhere", "auth required pam_tervanaut.so\n", "not-listed"},
             Stack{"listed again through @include",
                   "@include " + path("listing") + "\nauth required " + module + "\n",
                   "listed-again"},
         }) {
        // Every case overwrites the same file, so path("stack.pam") means the current case only.
        sandbox_.write("stack.pam", s.text);
        const auto run =
            check(owned({"--no-resolve", "--format=json", "--service", path("stack.pam")}));
        EXPECT_EQ(run.exit_status, 1) << s.what << "\n" << run.out << run.err;
        // The last argument, false, makes parse() return a discarded value instead of throwing.
        // The assertion after it can then print the text that was not JSON.
        const auto document = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << run.out;
        std::vector<std::string> codes;
        for (const auto &finding : document.at("findings"))
            codes.push_back(finding.at("code"));
        // Contains and not an exact list: a broken stack may rightly give further findings, and
        // only the one that names its fault is asked for.
        EXPECT_THAT(codes, Contains(s.code)) << s.what;
    }
    // With a CR LF line end only the LF ends the line, so the CR becomes the last character of the
    // table's name. The message must show it as \x0d, otherwise the administrator would read a
    // file name that looks correct and is said not to exist.
    sandbox_.write("cr.pam", "auth required " + tervanauth::testing::module_path() + " " +
                                 path("local.tab") + "\r\n");
    const auto cr = check(owned({"--no-resolve", "--service", path("cr.pam")}));
    EXPECT_THAT(cr.out, HasSubstr("local.tab\\x0d\" does not exist")) << cr.out;

    // Two files on which a plain read would hang: /dev/zero has no end, and opening a FIFO for
    // reading waits for a writer that does not come. That is why the loop looks at timed_out as
    // well as at the status and the message.
    ASSERT_EQ(::mkfifo(path("fifo.pam").c_str(), 0600), 0);
    for (const std::string &file : {std::string("/dev/zero"), path("fifo.pam")}) {
        const auto run = check({"--service", file});
        EXPECT_FALSE(run.timed_out) << file;
        EXPECT_EQ(run.exit_status, 2) << file << run.out;
        EXPECT_THAT(run.err, HasSubstr("not a regular file")) << file;
    }
}

// Names that are not UTF-8 stay valid JSON; CSV fields stay one record each
// and no spreadsheet formula.
TEST_F(CheckToolTest, ListingsAreValidJsonAndSafeCsv)
{
    // One hazard for each row: a leading "=", which a spreadsheet would run as a formula; a comma,
    // which splits a CSV field; the byte 0xe9, which is not valid UTF-8 on its own; and a vertical
    // tab. The rows are in byte order. The last name is written as two literals because \x0b
    // directly before "break" would take the "b" as another hexadecimal digit.
    sandbox_.write("names.tab", "=cmd|' /C calc'!A0\tNOPROMPTGROUPS=operators\n"
                                "a,b\tNOPROMPTGROUPS=operators\n"
                                "caf\xe9\tNOPROMPTGROUPS=operators\n"
                                "line\x0b"
                                "break\tNOPROMPTGROUPS=operators\n");
    const auto as_json = check({"--list-all", "--format=json", path("names.tab")});
    const auto entries = nlohmann::json::parse(as_json.out, nullptr, false);
    ASSERT_FALSE(entries.is_discarded()) << "not JSON:\n" << as_json.out;
    std::vector<std::string> programs;
    // The listing has one entry for each user and program, so the names are gathered for alice
    // alone; otherwise each would appear once for every member of operators.
    for (const auto &entry : entries)
        if (entry.at("user") == "alice")
            programs.push_back(entry.at("program"));
    // The lone byte 0xe9 comes out as the three bytes ef bf bd, U+FFFD, the replacement character.
    // The vertical tab, the comma and the "=" are unchanged, since JSON strings can carry them.
    EXPECT_THAT(programs, ElementsAre("=cmd|' /C calc'!A0", "a,b", "caf\xef\xbf\xbd",
                                      "line\x0b"
                                      "break"));
    const auto as_csv = check({"--list-all", path("names.tab")});
    // CSV needs a different treatment for each name: an apostrophe before the formula, quotes
    // around the field with a comma, and \x0b written out as text. Searching from the preceding CR
    // LF shows that each name begins its own record.
    EXPECT_THAT(as_csv.out, HasSubstr("\r\nlocal,'=cmd|' /C calc'!A0,alice,granted,"));
    EXPECT_THAT(as_csv.out, HasSubstr("\r\nlocal,\"a,b\",alice,"));
    EXPECT_THAT(as_csv.out, HasSubstr("\r\nlocal,line\\x0bbreak,alice,"));
}

// Root reads a table whatever its bits say; no other user does, uid 1 no
// more than any: the system's own users, root and daemon.
TEST(ReadAsTest, RootAloneReadsPastTheModeBits)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "answering as another user needs root";
    Sandbox sandbox;
    // The test asks about root and daemon, so it uses the machine's own user database in place of
    // the sandbox's.
    sandbox.use_system_databases();
    const std::string table =
        sandbox.write("others.tab", "monitor\tNOPROMPTGROUPS=root,daemon\n").string();
    // Given to uid 4001 with mode 0600, the table is neither root's nor daemon's and gives other
    // users nothing. The row lists both users' groups, so whatever separates the two answers must
    // come from reading the file and not from membership.
    ASSERT_EQ(::chown(table.c_str(), 4001, 4001), 0);
    ASSERT_EQ(::chmod(table.c_str(), 0600), 0);
    const auto root =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "root", "monitor", table});
    EXPECT_EQ(root.exit_status, 0) << root.out << root.err;
    const auto daemon =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "daemon", "monitor", table});
    EXPECT_EQ(daemon.exit_status, 1) << daemon.out;
    EXPECT_THAT(daemon.out, StartsWith("refused\n  daemon cannot read"));
}

// The module in an ordinary host reads the table with the user's
// privileges: a table the user cannot read refuses, and the tool says so.
TEST_F(CheckToolTest, ExplainAndListAnswerAsTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "answering as another user needs root";
    // Created by a test that runs as root, the table is root's. With mode 0640 alice gets only the
    // bits for others, which are empty, though the row itself would grant her.
    sandbox_.write("private.tab", "monitor\tNOPROMPTGROUPS=operators\n");
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0640), 0);
    const auto explained = check({"--explain", "alice", "monitor", path("private.tab")});
    EXPECT_EQ(explained.exit_status, 1) << explained.out;
    EXPECT_THAT(explained.out, StartsWith("refused\n  alice cannot read " + path("private.tab")));
    // The refusal comes from the file's permissions and not from the row, so the explanation adds
    // what a host with more privileges would decide. Both answers are needed to tell an
    // administrator whether to change the table or its mode.
    EXPECT_THAT(explained.out, HasSubstr("a setuid or setgid host that can read the table decides "
                                         "otherwise: granted"));
    const auto listed = check({"--list", "alice", path("private.tab")});
    EXPECT_THAT(listed.out, HasSubstr("no program: alice cannot read"));
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0644), 0);
    // The counterpart of the refusal: only the mode has changed, so the first answer came from the
    // mode. Most steps below have such a partner, which keeps a refusal for some other reason from
    // passing as the expected one.
    EXPECT_EQ(check({"--explain", "alice", "monitor", path("private.tab")}).exit_status, 0);

    // Readable by others, but reached through a link in a directory others
    // cannot search: the module opens the path as given, and is refused.
    const auto closed = sandbox_.root() / "closed";
    std::filesystem::create_directory(closed);
    ASSERT_EQ(::chmod(closed.c_str(), 0750), 0);
    std::filesystem::create_symlink(path("private.tab"), closed / "link.tab");
    // The target has mode 0644 since the step above, so nothing about the table itself stops
    // alice. The refusal has to come from the directory holding the link, whose mode 0750 gives
    // others no search bit.
    const auto linked = check({"--explain", "alice", "monitor", (closed / "link.tab").string()});
    EXPECT_EQ(linked.exit_status, 1) << linked.out;
    EXPECT_THAT(linked.out, StartsWith("refused\n  alice cannot read"));
    // Others may list a 0754 directory but not pass through it.
    ASSERT_EQ(::chmod(closed.c_str(), 0754), 0);
    // Mode 0754 adds read for others but not search. Read lets them list names, while opening a
    // file inside needs the search bit, so the answer must stay the same.
    const auto listable = check({"--explain", "alice", "monitor", (closed / "link.tab").string()});
    EXPECT_EQ(listable.exit_status, 1) << listable.out;
    EXPECT_THAT(listable.out, StartsWith("refused\n  alice cannot read"));
    // The same by the mode bits alone: a table in the 0754 directory itself,
    // no link on the way.
    sandbox_.write("closed/here.tab", "monitor\tNOPROMPTGROUPS=operators\n");
    const auto inside = check({"--explain", "alice", "monitor", (closed / "here.tab").string()});
    EXPECT_EQ(inside.exit_status, 1) << inside.out;
    EXPECT_THAT(inside.out, StartsWith("refused\n  alice cannot read"));
    // Adding search for others is the single change from 0754 to 0755, and it turns the refusal
    // into a grant.
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    EXPECT_EQ(check({"--explain", "alice", "monitor", (closed / "here.tab").string()}).exit_status,
              0);
    // A 0750 directory of the operators' group: its members pass, bob does not.
    ASSERT_EQ(::chown(closed.c_str(), 0, 2000), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0750), 0);
    // alice is a member of gid 2000, so the group's read and search bits apply to her. bob,
    // checked next, is judged by the empty bits for others.
    EXPECT_EQ(check({"--explain", "alice", "monitor", (closed / "here.tab").string()}).exit_status,
              0);
    const auto outsider = check({"--explain", "bob", "monitor", (closed / "here.tab").string()});
    EXPECT_THAT(outsider.out, StartsWith("refused\n  bob cannot read"));
    // Search alone (0710) is what a directory's members need.
    ASSERT_EQ(::chmod(closed.c_str(), 0710), 0);
    EXPECT_EQ(check({"--explain", "alice", "monitor", (closed / "here.tab").string()}).exit_status,
              0);
    ASSERT_EQ(::chmod(closed.c_str(), 0750), 0);
    // A table of hers, mode 0400: the owner's read bit is all she needs.
    ASSERT_EQ(::chown((closed / "here.tab").c_str(), 1001, 0), 0);
    // Mode 0400 gives the group and others nothing, and uid 1001 is alice. She still reaches the
    // file through the directory's group 2000, set above, so both parts of the path are answered
    // by different bits.
    ASSERT_EQ(::chmod((closed / "here.tab").c_str(), 0400), 0);
    EXPECT_EQ(check({"--explain", "alice", "monitor", (closed / "here.tab").string()}).exit_status,
              0);
    // Owner and mode are put back before the directory is changed, so that the next answers depend
    // on the directory alone. The later steps restore what they changed for the same reason.
    ASSERT_EQ(::chown((closed / "here.tab").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((closed / "here.tab").c_str(), 0644), 0);
    // Her own 0700 directory: the owner's search bit lets alice through, and
    // no one else.
    ASSERT_EQ(::chown(closed.c_str(), 1001, 1001), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    EXPECT_EQ(check({"--explain", "alice", "monitor", (closed / "here.tab").string()}).exit_status,
              0);
    // The table inside is now readable by everyone, so dave's refusal can only come from the
    // directory's mode 0700.
    EXPECT_EQ(check({"--explain", "dave", "monitor", (closed / "here.tab").string()}).exit_status,
              1);
    ASSERT_EQ(::chown(closed.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);

    // Mode 0604 of the group engineers: its member bob is judged by the
    // group's bits, which give nothing, though others may read it; alice, in
    // no such group, reads it as one of the others.
    ASSERT_EQ(::chown(path("private.tab").c_str(), 0, 2001), 0);
    // The kernel picks one set of bits, the owner's, else the group's, else the others', and does
    // not fall through to the next. With 0604 bob matches the group 2001 and gets its 0, while
    // alice matches neither owner nor group and gets the 4.
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0604), 0);
    const auto member = check({"--explain", "bob", "monitor", path("private.tab")});
    EXPECT_EQ(member.exit_status, 1) << member.out;
    EXPECT_THAT(member.out, StartsWith("refused\n  bob cannot read"));
    EXPECT_EQ(check({"--explain", "alice", "monitor", path("private.tab")}).exit_status, 0);
    ASSERT_EQ(::chown(path("private.tab").c_str(), 0, 0), 0);

    // Readable by the group operators (gid 2000) alone: alice is in it by
    // its member list, so the child must take her supplementary groups.
    ASSERT_EQ(::chown(path("private.tab").c_str(), 0, 2000), 0);
    // The reverse arrangement: group 2000 may read and others may not. A child that changed only
    // its uid, or only its primary group, would be refused here.
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0640), 0);
    const auto by_group = check({"--explain", "alice", "monitor", path("private.tab")});
    EXPECT_EQ(by_group.exit_status, 0) << by_group.out;
    // Through a link, which only an open as alice answers for: the child
    // that opens it takes her groups too.
    std::filesystem::create_symlink(path("private.tab"), sandbox_.root() / "group-link.tab");
    const auto linked_by_group = check({"--explain", "alice", "monitor", path("group-link.tab")});
    EXPECT_EQ(linked_by_group.exit_status, 0) << linked_by_group.out;
    ASSERT_EQ(::chown(path("private.tab").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0644), 0);

    // Owned by alice, mode 0044: the owner's bits are hers, whatever the
    // others' say, as the kernel checks them.
    ASSERT_EQ(::chown(path("private.tab").c_str(), 1001, 0), 0);
    // The same rule for the owner's set of bits: uid 1001 has 0 even though the group and others
    // have 4. dave, who is not the owner, reads the table.
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0044), 0);
    const auto owner = check({"--explain", "alice", "monitor", path("private.tab")});
    EXPECT_EQ(owner.exit_status, 1) << owner.out;
    EXPECT_THAT(owner.out, StartsWith("refused\n  alice cannot read"));
    EXPECT_EQ(check({"--explain", "dave", "monitor", path("private.tab")}).exit_status, 0);
    ASSERT_EQ(::chown(path("private.tab").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0644), 0);

    // Mode 0644 with an ACL entry that denies alice alone.
    if (std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "setfacl is missing (scripts/setup.sh installs acl)";
    // The mode still reads 0644 after this, so an answer worked out from the mode bits alone would
    // let alice in. Only the ACL entry for uid 1001 shuts her out, which is why dave's grant is
    // checked next to her refusal.
    ASSERT_EQ(std::system(("setfacl -m u:1001:--- " + path("private.tab")).c_str()), 0);
    const auto denied = check({"--explain", "alice", "monitor", path("private.tab")});
    EXPECT_EQ(denied.exit_status, 1) << denied.out;
    EXPECT_THAT(denied.out, StartsWith("refused\n  alice cannot read"));
    EXPECT_EQ(check({"--explain", "dave", "monitor", path("private.tab")}).exit_status, 0)
        << "the entry denies alice alone";
    const auto everyone = check({"--list-all", path("private.tab")});
    // The listing drops alice's entries instead of showing her as refused, so a reader of the CSV
    // alone could not tell why she is absent. The note about her therefore goes to standard error,
    // where it does not disturb the records.
    EXPECT_THAT(everyone.out, Not(HasSubstr(",alice,"))) << "alice cannot read the table, dave can";
    EXPECT_THAT(everyone.out, HasSubstr("local,monitor,dave,granted,")) << everyone.out;
    EXPECT_THAT(everyone.err, HasSubstr("1 user left out, who cannot read " + path("private.tab") +
                                        " (the module refuses them): alice"))
        << "the listing says whom it left out, and why";

    // Past ten, the users left out are counted, not named.
    std::string more_users;
    // Eleven extra users, u1 to u11 with uids 5001 to 5011. They alone are more than ten, so the
    // limit is passed whatever the fixture's passwd file holds.
    for (int i = 1; i <= 11; ++i)
        more_users +=
            "u" + std::to_string(i) + ":x:" + std::to_string(5000 + i) + ":100::/:/bin/sh\n";
    // The sandbox's passwd file is extended, not replaced, so the users of the earlier steps are
    // still known.
    sandbox_.write("passwd", sandbox_.read("passwd") + more_users);
    ASSERT_EQ(::chmod(path("private.tab").c_str(), 0600), 0);
    const auto many = check({"--list-all", path("private.tab")});
    const std::string intro = "(the module refuses them): ";
    const auto at = many.err.find(intro);
    // find() gives npos when the sentence is missing, and the arithmetic below would then start
    // from a meaningless position.
    ASSERT_NE(at, std::string::npos) << many.err;
    // Cuts out the list of names: it starts after the introduction and runs to the end of that
    // line. The length is the position of the newline less the start of the list, at +
    // intro.size().
    const std::string named =
        many.err.substr(at + intro.size(), many.err.find('\n', at) - at - intro.size());
    // Ten names are separated by nine commas, and the count that follows them ends in " more"
    // without adding a comma. An eleventh name would make ten commas.
    EXPECT_EQ(std::count(named.begin(), named.end(), ','), 9) << named;
    EXPECT_THAT(named, testing::EndsWith(" more")) << named;
}

// Who can read a table is asked by a child as the user where the path leaves
// doubt (here a symbolic link): a FIFO there is not waited on.
TEST_F(CheckToolTest, AFifoBehindALinkIsNotWaitedOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "answering as another user needs root";
    // The FIFO is readable by alice, mode 0644, so permission is not what stops her. No process
    // opens it for writing, and a plain open for reading would block until one did.
    ASSERT_EQ(::mkfifo(path("fifo.tab").c_str(), 0644), 0);
    std::filesystem::create_symlink(path("fifo.tab"), path("link.tab"));
    const auto explained = check({"--explain", "alice", "monitor", path("link.tab")});
    EXPECT_EQ(explained.exit_status, 1) << explained.err;
    EXPECT_THAT(explained.out, HasSubstr("is not a regular file"));
}

// A review of a table with errors says so on standard error and fails.
TEST_F(CheckToolTest, ListAllReportsTheTablesErrors)
{
    // "monitor" comes after "zeta" but sorts before it, so its row cannot be reached. The listing
    // still runs, and because standard output carries the CSV, the table's error is reported on
    // standard error.
    sandbox_.write("broken.tab",
                   "zeta\tNOPROMPTGROUPS=operators\nmonitor\tNOPROMPTGROUPS=operators\n");
    const auto listed = check({"--list-all", path("broken.tab")});
    EXPECT_EQ(listed.exit_status, 1);
    EXPECT_THAT(listed.err, HasSubstr(path("broken.tab") + ":2: error: row for \"monitor\" can "
                                                           "never be reached"));
}

// A group too large for a first buffer: name services report it as ERANGE
// returned, or as -1 with errno ERANGE (nss_wrapper); both mean "grow".
TEST_F(CheckToolTest, AGroupOfFiveThousandMembersIsFound)
{
    // The names add up to 53890 bytes: 10 of 8, 90 of 9, 900 of 10 and 4000 of 11, each with its
    // comma. alice is added after them as the last member, so an entry that was cut short, or a
    // look-up given up at the first buffer, would miss exactly her.
    std::string members;
    for (int i = 0; i < 5000; ++i)
        members += "member" + std::to_string(i) + ",";
    sandbox_.write("group", sandbox_.read("group") + "big:x:7000:" + members + "alice\n");
    sandbox_.write("big.tab", "bigapp\tNOPROMPTGROUPS=big\n");
    sandbox_.service(
        "tervan", {"auth required " + tervanauth::testing::module_path() + " " + path("big.tab")});
    HostCall call;
    call.program = "bigapp";
    call.args = {"--user", "alice"};
    // The module is asked first, through libpam, and the tool second. Both have to find the last
    // member of the large group, as an explanation that disagreed with the module would mislead.
    EXPECT_EQ(sandbox_.run(call).result, PAM_SUCCESS) << "the module finds alice in big";
    const auto explained = check({"--explain", "alice", "bigapp", path("big.tab")});
    EXPECT_THAT(explained.out, StartsWith("granted\n")) << explained.out;
}

TEST_F(CheckToolTest, ExplainSaysARelativeTablePathRefuses)
{
    // A relative path is an answerable question for --explain: the module refuses such a line, so
    // the tool prints that verdict with status 1. Compare the listings below, which have nothing
    // to list and end with 2.
    const auto explained = check({"--explain", "alice", "monitor", "local.tab"});
    EXPECT_EQ(explained.exit_status, 1);
    EXPECT_THAT(explained.out, StartsWith("refused\n  the table path \"local.tab\" is not "
                                          "absolute: the module refuses every request\n"));
    // In the second case only the remote table is relative. One such path is enough, because the
    // module refuses every request on a line that has it.
    for (const auto &listing : std::vector<std::vector<std::string>>{
             {"--list", "alice", "local.tab"}, {"--list-all", path("local.tab"), "remote.tab"}}) {
        const auto listed = check(listing);
        EXPECT_EQ(listed.exit_status, 2) << listing[0];
        EXPECT_THAT(listed.err, HasSubstr("is not absolute: the module refuses every request"));
    }
}

// A row typed with spaces fails the run; a stray word is only a warning,
// which --strict makes fail the run too, so "check --strict new && mv new
// table" installs neither.
TEST_F(CheckToolTest, StrictCountsWarningsAndJsonGivesCodes)
{
    // A space in place of the tab makes "alarms NOPROMPTGROUPS=operators" one long name, an error,
    // while the lone word "alarms" in stray.tab is a row that grants nobody, a warning. Only the
    // second changes status when --strict is added, from 0 to 1.
    sandbox_.write("spaces.tab",
                   "alarms NOPROMPTGROUPS=operators\nmonitor\tNOPROMPTGROUPS=operators\n");
    EXPECT_EQ(check(owned({path("spaces.tab")})).exit_status, 1);
    sandbox_.write("stray.tab", "alarms\nmonitor\tNOPROMPTGROUPS=operators\n");
    EXPECT_EQ(check(owned({path("stray.tab")})).exit_status, 0);
    EXPECT_EQ(check(owned({"--strict", path("stray.tab")})).exit_status, 1);
    EXPECT_EQ(check(owned({"--strict", path("local.tab")})).exit_status, 1)
        << "the fixture's warnings count too";

    sandbox_.write("json.tab", "beta\tNOPROMPTGROUPS=operators\nalpha\tNOPROMPTGROUPS=\"x\"\n");
    const auto json = check(owned({"--no-resolve", "--format=json", path("json.tab")}));
    EXPECT_EQ(json.exit_status, 1);
    const auto document = nlohmann::json::parse(json.out);
    // The document is compared whole, so an added or renamed key fails the test; the order of the
    // keys does not matter to the comparison. The tab in the quoted row is expected as the text
    // \x09. The path is pasted into the JSON unescaped, which works as long as the sandbox's root
    // has no quote or backslash in it.
    EXPECT_EQ(document,
              nlohmann::json::parse(R"({"findings": [{"file": ")" + path("json.tab") +
                                    R"(", "line": 2, "level": "error", "code": "unreachable-row",
        "message": "row for \"alpha\" can never be reached: line 1 (\"beta\\x09NOPROMPTGROUPS=operators\") sorts after it and ends the lookup first"}],
        "tables": 1, "services": 0, "errors": 1, "warnings": 0})"));
}

// Run by another user than root, the check cannot open a file as each user
// would: where an ACL decides who reads a file of the stack, it says so and
// exits 2, never 0.
TEST_F(CheckToolTest, AServiceCheckNotRunAsRootSaysWhatItCannotTell)
{
    // Two requirements in one condition: root, to become another user, and setfacl, to make the
    // ACL. The test is skipped before it writes anything if either is lacking.
    if (::geteuid() != 0 || std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "running as another user needs root, and setfacl (scripts/setup.sh)";
    const auto table = sandbox_.write("t.tab", "monitor\tNOPROMPTGROUPS=operators\n");
    const auto service = sandbox_.write(
        "svc", "auth required " + tervanauth::testing::module_path() + " " + table.string() + "\n");
    // Runs the tool as uid and gid 65534 with no supplementary groups. The --owner value is worked
    // out in the test, which runs as root, and so names the real owner of the files and not the
    // user the tool runs as. Built as a lambda because the same command is run before and after
    // the ACL is added.
    const auto as_nobody = [&] {
        return sandbox_.run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     TERVAN_CHECK_PATH, "--owner", std::to_string(::getuid()),
                                     "--service", service.string()});
    };
    // The baseline: the same command and the same files without an ACL give 0. The 2 that follows
    // is then due to the ACL and not to running without root.
    const auto plain = as_nobody();
    EXPECT_EQ(plain.exit_status, 0) << plain.out << plain.err;
    ASSERT_EQ(std::system(("setfacl -m u:4001:--- " + service.string()).c_str()), 0);
    const auto untold = as_nobody();
    EXPECT_EQ(untold.exit_status, 2) << untold.out;
    EXPECT_THAT(untold.out, HasSubstr(service.string() +
                                      ": warning: cannot tell whether applications that do not "
                                      "run as root can read it (run the check as root)"));
    EXPECT_THAT(untold.out, Not(HasSubstr("not every application can read")))
        << "who the ACL shuts out is not guessed";
}

// A service file with every fault the checker knows, and a clean one.
TEST_F(CheckToolTest, ServiceFilesAreChecked)
{
    const std::string module = tervanauth::testing::module_path();
    sandbox_.write("faulty.pam", "# engine monitor\n"
                                 "auth     required   " +
                                     module + " " + path("local.tab") +
                                     "\n"
                                     "account  sufficient " +
                                     module + " " + path("local.tab") +
                                     "\n"
                                     "session  required   " +
                                     module +
                                     " local.tab\n"
                                     "password required   " +
                                     module +
                                     " audit\n"
                                     "auth     required   /nonexistent/pam_tervanauth.so " +
                                     path("missing.tab") +
                                     "\n"
                                     "auth     required   " +
                                     module + " " + path("a.tab") + " " + path("b.tab") + " " +
                                     path("c.tab") + "\naccount  required   pam_permit.so\n");
    const auto faulty = check(owned({"--no-resolve", "--service", path("faulty.pam")}));
    EXPECT_EQ(faulty.exit_status, 1);
    // The common start of the messages, up to the colon before the line number. The first
    // expectation uses it twice, since a repeated listing also names the place of the first one.
    const std::string at = path("faulty.pam") + ":";
    EXPECT_THAT(faulty.out, HasSubstr(at +
                                      "3: warning: pam_tervanauth is listed again (under "
                                      "account, first under auth at " +
                                      at + "2)"));
    EXPECT_THAT(faulty.out, HasSubstr(at + "3: error: control sufficient treats the module's "
                                           "refusal as \"ignore\", and the stack then "
                                           "succeeds"));
    EXPECT_THAT(faulty.out, HasSubstr(at + "4: error: the table \"local.tab\" is not an absolute "
                                           "path"));
    EXPECT_THAT(faulty.out, HasSubstr(at + "5: error: 0 tables: the module takes one or two"));
    EXPECT_THAT(faulty.out, HasSubstr(at + "6: error: module /nonexistent/pam_tervanauth.so does "
                                           "not load"));
    EXPECT_THAT(faulty.out,
                HasSubstr(at + "6: error: the table " + path("missing.tab") + " does not exist"));
    EXPECT_THAT(faulty.out, HasSubstr(at + "7: error: 3 tables"));
    EXPECT_THAT(faulty.out, HasSubstr(path("local.tab") + ":5: warning: row for \"nolists\""))
        << "the tables it names are checked too";

    sandbox_.write("clean.pam", "auth required " + module + " audit " + path("local.tab") + " " +
                                    path("remote.tab") + "\naccount required pam_permit.so\n");
    const auto clean = check(owned({"--no-resolve", "--service", path("clean.pam")}));
    EXPECT_EQ(clean.exit_status, 0) << clean.out;
    const std::string read_as =
        std::string(" (services read as ") +
        std::string(tervanauth::admin::release_name(tervanauth::admin::built_for_release())) +
        " reads them, for " + tervanauth::admin::native_loader().architecture + " applications)";
    // Checked with group look-ups, the same two tables gave 14 warnings in the exit status test;
    // here --no-resolve leaves the 2 that need no group database.
    EXPECT_THAT(lines_of(clean.out).back(),
                "1 service and 2 tables checked: 0 errors, 2 warnings" + read_as);

    // Named by two services, the same two tables are checked and counted once.
    sandbox_.write("again.pam", sandbox_.read("clean.pam"));
    // again.pam is a copy of clean.pam under another name, so the number of services rises to 2
    // while the tables and the warnings stay as they were. A check repeated for each service would
    // count 4 warnings.
    const auto twice =
        check(owned({"--no-resolve", "--service", path("clean.pam"), path("again.pam")}));
    EXPECT_THAT(lines_of(twice.out).back(),
                "2 services and 2 tables checked: 0 errors, 2 warnings" + read_as)
        << twice.out;
}

// The summary counts every finding, those left out of the listing too.
TEST_F(CheckToolTest, TheSummaryCountsTheFindingsLeftOut)
{
    // 250 equal rows: the first is found by a lookup, and each of the other 249 is behind a row of
    // the same name and has no effect.
    std::string table;
    for (int i = 0; i < 250; ++i)
        table += "monitor\tNOPROMPTGROUPS=operators\n";
    sandbox_.write("repeated.tab", table);
    const auto checked = check(owned({"--no-resolve", path("repeated.tab")}));
    EXPECT_EQ(checked.exit_status, 1);
    const auto lines = lines_of(checked.out);
    // 100 of the 249 errors are listed, one line gives the number of the other 149, and the
    // summary is last: 102 lines.
    EXPECT_EQ(lines.size(), 102U) << "100 findings, the count of the rest, the summary";
    EXPECT_THAT(lines.back(), "1 table checked: 249 errors, 0 warnings");
}

// A validate step as configuration management runs it: the tool on a
// temporary copy in another directory, readable by its owner alone.
TEST_F(CheckToolTest, AValidateStepJudgesTheCopysLines)
{
    // A directory apart from the sandbox, as a deployment tool would use. The object has to live
    // to the end of the test, because the copy lies inside it.
    const tervanauth::testing::TempDirectory staging("tervanstage");
    const auto copy = staging.path() / "tmpAbC123";
    // Writes the text, sets the mode and returns the name. The temporary stream is closed at the
    // end of its own statement, so the text is in the file before the mode is set and the tool is
    // run. Each call replaces the contents of the same file, so "good" and "bad" hold one path:
    // the checks of the good text must come before the second call.
    const auto stage = [&](const std::string &text) {
        std::ofstream(copy) << text;
        ::chmod(copy.c_str(), 0600);
        return copy.string();
    };
    const std::string good = stage("monitor\tNOPROMPTGROUPS=operators\n");
    EXPECT_EQ(check({"--strict", good}).exit_status, 1) << "the copy's own mode is judged";
    // The same file and text as in the failing run above; only --content-only is added. The
    // permissions of a temporary copy say nothing about those of the installed table, so they are
    // left out, while --strict still applies to the rows.
    const auto validated = check({"--strict", "--content-only", good});
    EXPECT_EQ(validated.exit_status, 0) << validated.out;
    // A space where the tab belongs. --content-only must not hide faults in the rows themselves.
    const std::string bad = stage("monitor NOPROMPTGROUPS=operators\n");
    EXPECT_EQ(check({"--strict", "--content-only", bad}).exit_status, 1);
    // The arguments are refused before the table matters, which is why it does no harm that the
    // file now holds the bad text.
    EXPECT_EQ(check({"--content-only", "--explain", "alice", "monitor", good}).exit_status, 2)
        << "an option of the table check only";
}

// A round trip: a table fails the check, --sorted writes it in order, and the result passes
// without a warning.
TEST_F(CheckToolTest, SortedOutputIsATableTheCheckPasses)
{
    sandbox_.write("unsorted.tab", "# tail rows\nzeta\tNOPROMPTGROUPS=operators\n"
                                   "monitor\tNOPROMPTGROUPS=operators\n"
                                   "alpha\tPROMPTGROUPS=engineers\n");
    const auto before = check(owned({path("unsorted.tab")}));
    EXPECT_EQ(before.exit_status, 1);
    const auto sorted = check({"--sorted", path("unsorted.tab")});
    EXPECT_EQ(sorted.exit_status, 0);
    EXPECT_EQ(sorted.err, "");
    // The comment line moves together with the zeta row it stood above, so a remark about a row
    // does not end up over another one. Standard error was empty, so nothing but the table was
    // said.
    EXPECT_EQ(sorted.out, "alpha\tPROMPTGROUPS=engineers\nmonitor\tNOPROMPTGROUPS=operators\n"
                          "# tail rows\nzeta\tNOPROMPTGROUPS=operators\n");
    sandbox_.write("sorted.tab", sorted.out);
    const auto after = check(owned({path("sorted.tab")}));
    EXPECT_EQ(after.exit_status, 0) << after.out;
    EXPECT_THAT(lines_of(after.out), ElementsAre("1 table checked: 0 errors, 0 warnings"));

    // No output at all for a table that cannot be read, since a shell may already have redirected
    // it into a file.
    const auto missing = check({"--sorted", path("missing.tab")});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_THAT(missing.err, HasSubstr("/missing.tab: cannot read: No such file or directory"));
}

// One question put both to the module and to the tool. The flag remote stands for SSH_CLIENT in
// the host's environment and for --remote on the tool's command line, so one value drives both
// sides.
struct Situation {
    std::string user;
    std::string program;
    bool remote;
    bool group_list_service = false; // frank's listonly through the tests' name service
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Situation. Without it, a failing case would be printed as the raw bytes of the object.
void PrintTo(const Situation &s, std::ostream *os)
{
    *os << s.user << " runs " << s.program << (s.remote ? " over SSH" : "");
}

// Separate from CheckToolTest because a parameterised test needs a fixture derived from
// TestWithParam. Each situation gets a sandbox of its own.
class ExplainAgreesWithModule : public testing::TestWithParam<Situation>
{
  protected:
    Sandbox sandbox_;
};

// The module's outcome, told the way the explainer tells it.
std::string module_verdict(const HostRun &run)
{
    // The result code does not separate the two kinds of success. An empty conversation means the
    // user was let in at once; a conversation with something in it means a caution was shown and
    // answered first. Callers therefore have to supply an answer, or a caution would not end in
    // success.
    if (run.result == PAM_SUCCESS)
        return run.conversation.empty() ? "granted" : "caution";
    // Another code becomes a text that matches none of the tool's verdicts, so the comparison
    // fails and shows the number.
    return run.result == PAM_AUTH_ERR ? "refused"
                                      : "unexpected result " + std::to_string(run.result);
}

// The module decides first, in a host that goes through libpam, and the tool explains the same
// request after it. The two must agree on the verdict, and the tool's status must follow it.
TEST_P(ExplainAgreesWithModule, SameVerdict)
{
    const Situation &s = GetParam();
    const std::string local = (sandbox_.root() / "local.tab").string();
    const std::string remote = (sandbox_.root() / "remote.tab").string();
    // The service line has the local table first and the remote one second. The tool's arguments
    // below keep that order, since position is what tells the two apart.
    sandbox_.service("tervan", {"auth required " + tervanauth::testing::module_path() + " " +
                                local + " " + remote});

    HostCall call;
    call.program = s.program;
    call.args = {"--user", s.user, "--answer", "y"};
    // The module's host knows a login is remote from this variable. The tool is told by an option
    // instead, because it may be run from a session unlike the one it is asked about.
    if (s.remote)
        call.env["SSH_CLIENT"] = "192.0.2.1 40000 22";
    // Empty for most situations. For frank's case it points nss_wrapper to the tests' own name
    // service, and the same map goes to the host and to the tool: if only one of them had it, they
    // would answer from different group lists.
    std::map<std::string, std::string> name_service;
    if (s.group_list_service)
        name_service = {{"NSS_WRAPPER_MODULE_SO_PATH", TERVAN_NSS_GROUPLIST_PATH},
                        {"NSS_WRAPPER_MODULE_FN_PREFIX", "grouplist"}};
    call.env.insert(name_service.begin(), name_service.end());
    const HostRun decided = sandbox_.run(call);

    std::vector<std::string> args = {TERVAN_CHECK_PATH, "--explain", s.user, s.program};
    if (s.remote)
        args.push_back("--remote");
    args.insert(args.end(), {local, remote});
    const HostRun explained = sandbox_.run_command(args, name_service);

    const auto lines = lines_of(explained.out);
    ASSERT_FALSE(lines.empty()) << explained.err;
    EXPECT_EQ(lines[0], module_verdict(decided)) << explained.out;
    // A caution also exits 0, because the user can get in by answering it; only "refused" gives 1.
    EXPECT_EQ(explained.exit_status, lines[0] == "refused" ? 1 : 0);
    EXPECT_GT(lines.size(), 1U) << "a verdict comes with its reasons";
}

// The cases cover grants, cautions and refusals by local and by SSH login, a program with a name
// of 79 characters and a user name of 32. frank and watch appear twice, with and without the name
// service that reports his group through the group list, so the tool has to follow the module in
// both.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExplainAgreesWithModule,
    testing::Values(Situation{"alice", "monitor", false}, Situation{"bob", "monitor", false},
                    Situation{"carol", "monitor", false}, Situation{"dave", "monitor", false},
                    Situation{"nobody", "monitor", false}, Situation{"erin", "monitor", true},
                    Situation{"alice", "monitor", true}, Situation{"bob", "digits", false},
                    Situation{"carol", "digits", false}, Situation{"erin", "tenth", false},
                    Situation{"alice", "nolists", false}, Situation{"alice", "unlisted", false},
                    Situation{"bob", "prompt_only", false},
                    Situation{"carol", std::string(79, 'p'), false},
                    Situation{"a_user_name_of_thirty_two_chars_", "monitor", false},
                    Situation{"frank", "watch", false, true}, Situation{"frank", "watch", false},
                    Situation{"alice", "watch", false}));

TEST(ExplainTest, SaysWhyInLines)
{
    Sandbox sandbox;
    const std::string local = (sandbox.root() / "local.tab").string();
    const auto granted =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "erin", "tenth", local});
    // The lines go from the verdict through the table chosen, the row found and the way membership
    // is asked to the item that matched. Since the list is exact, a new line in the explanation
    // has to be added here. erin belongs to the group by her primary gid 3000, and the text has to
    // say so because the group's entry does not list her.
    EXPECT_THAT(lines_of(granted.out),
                ElementsAre("granted", "  local login: table " + local,
                            "  " + local + ":9: row for tenth",
                            "  membership: libpam's, asked item by item",
                            "  NOPROMPTGROUPS=: the id 3000 matched: erin is in group remoteops "
                            "(gid 3000, primary group)"));
    // The module's arguments as the service line has them: the words too.
    const auto by_grouplist = sandbox.run_command(
        {TERVAN_CHECK_PATH, "--explain", "erin", "tenth", "audit", local, "grouplist"});
    // Words are accepted on either side of the table: "audit" before it and "grouplist" after it.
    // The second changes how membership is asked, which this line must show, while the verdict
    // stays the same.
    EXPECT_THAT(lines_of(by_grouplist.out),
                Contains(HasSubstr("membership: grouplist: the user's groups fetched once")));
    EXPECT_EQ(lines_of(by_grouplist.out).front(), "granted");

    const auto stopped =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "alice", "mona", local});
    EXPECT_THAT(lines_of(stopped.out),
                ElementsAre("refused", "  local login: table " + local,
                            "  no row for mona: the lookup stopped at line 4 (\"monitor\\x09"
                            "NOPROMPTGROUPS=operators\\x09PROMPTG\"...), which sorts after mona"));

    // A program that sorts before the first row stops the lookup at line 1.
    const std::string one_row =
        sandbox.write("one.tab", "monitor\tNOPROMPTGROUPS=operators\n").string();
    // The boundary case of the same rule: "alarms" sorts before "monitor", the only row, so there
    // is no earlier line that the lookup passed.
    const auto first =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "alice", "alarms", one_row});
    EXPECT_THAT(lines_of(first.out), Contains(HasSubstr("no row for alarms: the lookup stopped at "
                                                        "line 1 (")));

    const auto nobody =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "carol", "monitor", local});
    // When a row exists but no item matches, the last line repeats what the row lists, so the
    // reader need not open the table.
    EXPECT_THAT(lines_of(nobody.out).back(),
                "  carol is in none of the listed groups: NOPROMPTGROUPS=operators "
                "PROMPTGROUPS=engineers");

    // A member only the group list reports is said to be one by it.
    const auto by_list =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "frank", "watch", local},
                            {{"NSS_WRAPPER_MODULE_SO_PATH", TERVAN_NSS_GROUPLIST_PATH},
                             {"NSS_WRAPPER_MODULE_FN_PREFIX", "grouplist"}});
    EXPECT_THAT(lines_of(by_list.out),
                Contains("  NOPROMPTGROUPS=: \"listonly\" matched: frank is in group listonly "
                         "(gid 6000, in the user's group list)"))
        << by_list.err;
    // The same question with the group list fetched once instead of item by item. Only the verdict
    // is compared, since the explanation describes another way of asking.
    const auto by_fetched_list =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "frank", "watch", local, "grouplist"},
                            {{"NSS_WRAPPER_MODULE_SO_PATH", TERVAN_NSS_GROUPLIST_PATH},
                             {"NSS_WRAPPER_MODULE_FN_PREFIX", "grouplist"}});
    EXPECT_THAT(by_fetched_list.out, StartsWith("granted\n")) << by_fetched_list.err;

    // A row the module cannot read whole is named by its line.
    const std::string big =
        sandbox
            .write("big.tab", "alpha\tNOPROMPTGROUPS=operators\nbig\tNOPROMPTGROUPS=" +
                                  std::string(70000, 'x') + "\n")
            .string();
    const auto too_long =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "alice", "big", big});
    EXPECT_THAT(lines_of(too_long.out),
                Contains("  " + big + ":2: the row for big is longer than 65536 bytes"));
}

// A member whom only the group's entry lists, and whose group list misses
// the group, is a member to libpam: the listing and the change review decide
// so too, though they answer from group ids resolved once for every user.
TEST(ListTest, AMemberOnlyTheGroupEntryListsIsGrantedAsTheModuleGrants)
{
    Sandbox sandbox;
    const std::string before = sandbox.write("before.tab", "other\tNOPROMPTGROUPS=operators\n");
    const std::string after = sandbox.write("after.tab", "entrywatch\tNOPROMPTGROUPS=entryonly\n"
                                                         "other\tNOPROMPTGROUPS=operators\n");
    // Naming frank as the only user keeps the comparison to him; other users would add lines of
    // their own to the exact list expected below.
    const std::string users = sandbox.write("users.txt", "frank\n");
    sandbox.service("tervan",
                    {"auth required " + tervanauth::testing::module_path() + " " + after});
    const std::map<std::string, std::string> name_service = {
        {"NSS_WRAPPER_MODULE_SO_PATH", TERVAN_NSS_GROUPLIST_PATH},
        {"NSS_WRAPPER_MODULE_FN_PREFIX", "grouplist"}};
    HostCall call;
    call.program = "entrywatch";
    call.args = {"--user", "frank"};
    call.env = name_service;
    const HostRun decided = sandbox.run(call);
    // The module's answer is the reference for the rest of the test, so the test ends here if it
    // is not a grant: comparing the tool with a wrong reference would prove nothing.
    ASSERT_EQ(module_verdict(decided), "granted") << decided.out << decided.err;

    const auto listed =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list", "frank", after}, name_service);
    EXPECT_NE(listed.out.find("  entrywatch\tgranted\t(line 1)"), std::string::npos)
        << listed.out << listed.err;
    const auto changed = sandbox.run_command(
        {TERVAN_CHECK_PATH, "--diff", "--users", users, before, after}, name_service);
    // Status 1 reports that access changed between the tables; the run itself succeeded.
    EXPECT_EQ(changed.exit_status, 1) << changed.err;
    // The change is told twice, once for the group whose members gain the program and once for
    // frank himself with the item that matched. Both give the line of the new table.
    EXPECT_THAT(lines_of(changed.out),
                ElementsAre("members of entryonly: entrywatch refused -> granted (new line 1)",
                            "frank entrywatch: refused -> granted (new line 1, item "
                            "\"entryonly\")"));
}

// Every program --list names for a user, and only those, the module grants
// through libpam, at once or after the caution; the same for SSH logins; and
// --list-all says the same as --list.
TEST(ListTest, AgreesWithTheModuleForEveryUserAndProgram)
{
    Sandbox sandbox;
    const std::string local = (sandbox.root() / "local.tab").string();
    const std::string remote = (sandbox.root() / "remote.tab").string();
    sandbox.service("tervan", {"auth required " + tervanauth::testing::module_path() + " " + local +
                               " " + remote});
    // Among them are names that could trip the tool: "m%s%n" holds printf conversions, and one
    // name is 79 characters long. "nolists" and "nomatch" are asked too, so that refusals are met
    // as well as grants.
    const std::vector<std::string> programs = {"digits",      "m%s%n",   "monitor",
                                               "nolists",     "nomatch", std::string(79, 'p'),
                                               "prompt_only", "tenth",   "watch"};
    // Collects a string "login,program,user,access," for each grant the module makes, with no
    // separator between them. It is used twice: to count what each user should be listed with, and
    // to find the same entries in the CSV of --list-all.
    std::string all_expected;
    for (const std::string user : {"alice", "bob", "carol", "dave", "erin", "frank"}) {
        const auto listed = sandbox.run_command({TERVAN_CHECK_PATH, "--list", user, local, remote});
        ASSERT_EQ(listed.exit_status, 0) << listed.err;
        // Six users, two kinds of login and nine programs make 108 runs of the host. The listing
        // is fetched once for each user and covers both kinds of login.
        for (const bool ssh : {false, true}) {
            for (const auto &program : programs) {
                HostCall call;
                call.program = program;
                call.args = {"--user", user, "--answer", "y"};
                if (ssh)
                    call.env["SSH_CLIENT"] = "192.0.2.1 40000 22";
                const HostRun decided = sandbox.run(call);
                const std::string verdict = module_verdict(decided);
                // A refusal adds nothing to look for here. If the tool listed such a program all
                // the same, the count after these loops would be too high.
                if (verdict == "refused")
                    continue;
                ASSERT_TRUE(verdict == "granted" || verdict == "caution") << verdict;
                const std::string &access = verdict;
                // The search covers the user's whole listing and does not tell a local grant from
                // an SSH one. The entries gathered below carry the kind of login, and the search
                // in the CSV settles that.
                const auto at = listed.out.find("  " + program + "\t" + access + "\t(line ");
                EXPECT_NE(at, std::string::npos)
                    << user << " " << program << " " << access << (ssh ? " over SSH" : "") << "\n"
                    << listed.out;
                all_expected += std::string(ssh ? "remote," : "local,") + program + "," + user +
                                "," + access + ",";
            }
        }
        // Nothing more is listed than the module grants: count the lines.
        std::size_t listed_programs = 0;
        // Program lines begin with two spaces and headings do not. The line "  no program" is
        // indented too but stands for an empty list, so it is left out of the count.
        for (const auto &line : lines_of(listed.out))
            listed_programs += line.rfind("  ", 0) == 0 && line != "  no program" ? 1U : 0U;
        std::size_t expected_programs = 0;
        // Counts the entries of this user alone, although the string also holds those of the users
        // before. The commas on both sides keep a name from matching inside a longer one, and
        // moving on by one character finds each entry once.
        for (std::size_t at = 0;
             (at = all_expected.find("," + user + ",", at)) != std::string::npos; ++at)
            ++expected_programs;
        EXPECT_EQ(listed_programs, expected_programs) << user << "\n" << listed.out;
    }
    const auto everyone = sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", local, remote});
    ASSERT_EQ(everyone.exit_status, 0) << everyone.err;
    EXPECT_EQ(lines_of(everyone.out).front(), "login,program,user,access,table,line\r")
        << "CSV records end in CR LF";
    const auto as_json =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", "--format", "json", local, remote});
    ASSERT_EQ(as_json.exit_status, 0) << as_json.err;
    const auto entries = nlohmann::json::parse(as_json.out);
    ASSERT_TRUE(entries.is_array());
    // Each inner pair begins with a string, so nlohmann::json builds an object from the list and
    // not an array of arrays. The first entry is checked in full, which also fixes that line is a
    // number and that local logins come first.
    EXPECT_EQ(entries.front(), nlohmann::json({{"login", "local"},
                                               {"program", "monitor"},
                                               {"user", "alice"},
                                               {"access", "granted"},
                                               {"table", local},
                                               {"line", 4}}));
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        nlohmann::json({{"login", "remote"},
                                        {"program", "monitor"},
                                        {"user", "erin"},
                                        {"access", "granted"},
                                        {"table", remote},
                                        {"line", 1}})),
              entries.end());
    // The CSV has one line more, its header.
    EXPECT_EQ(entries.size(), lines_of(everyone.out).size() - 1) << "the same entries as the CSV";
    // Walks through the collected entries by their commas. For "local,monitor,alice,granted," four
    // searches end at 28, just past the last comma, which is where the next entry starts. The
    // table and line that follow in the CSV are not part of what is searched for, as the module
    // does not report them. The method needs program names without commas, which holds for the
    // list above.
    for (std::size_t start = 0; start < all_expected.size();) {
        // Each expected entry is "login,program,user,access," up to its table.
        std::size_t end = start;
        for (int commas = 0; commas < 4; ++commas)
            end = all_expected.find(',', end) + 1;
        EXPECT_THAT(everyone.out, HasSubstr(all_expected.substr(start, end - start)));
        start = end;
    }
}

// The review's population: the name service's enumeration, counted, or the
// users a file names or groups list; nothing else is listed.
TEST(ListTest, ThePopulationIsEnumeratedOrNamed)
{
    Sandbox sandbox;
    const std::string local = (sandbox.root() / "local.tab").string();
    // Takes the third field of each line, the user. In "local,monitor,alice,granted," the commas
    // are at 5, 13 and 19, so the name is the 5 characters from 14. The header gives "user", which
    // is erased afterwards. It splits at plain commas and knows no quoted fields, so it suits only
    // tables whose program names have none. The set drops the repeats from several programs.
    const auto users_in = [](const std::string &csv) {
        std::set<std::string> users;
        for (const auto &line : lines_of(csv)) {
            const auto first = line.find(',');
            const auto second = line.find(',', first + 1);
            const auto third = line.find(',', second + 1);
            users.insert(line.substr(second + 1, third - second - 1));
        }
        users.erase("user");
        return users;
    };
    const auto everyone = sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", local});
    ASSERT_EQ(everyone.exit_status, 0) << everyone.err;
    // The tool must say how many users it covered, because an enumeration can be incomplete. The
    // expected number is the number of lines in the sandbox's passwd file.
    EXPECT_THAT(everyone.err, HasSubstr("tervanauth-check: " +
                                        std::to_string(lines_of(sandbox.read("passwd")).size()) +
                                        " users enumerated by the name service\n"));

    // The file tests what is ignored: bob is named twice, one line is a comment, one is blank, and
    // carol's line ends in CR LF. Two users are left, and carol's name must come out without the
    // CR.
    const std::string named = sandbox.write("users", "bob\n# a comment\n\nbob\ncarol\r\n").string();
    const auto by_file =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", "--users", named, local});
    ASSERT_EQ(by_file.exit_status, 0) << by_file.err;
    EXPECT_THAT(by_file.err, HasSubstr("2 users named in"));
    EXPECT_EQ(users_in(by_file.out), (std::set<std::string>{"bob", "carol"})) << by_file.out;
    // A name the name service does not know would be counted as judged while
    // nobody is: each is named by its line, and nothing is judged.
    const std::string misspelt = sandbox.write("misspelt", "bob\nbbo\n# x\ncarl\n").string();
    const auto unknown =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", "--users", misspelt, local});
    EXPECT_EQ(unknown.exit_status, 2) << unknown.err;
    EXPECT_EQ(unknown.out, "");
    EXPECT_THAT(unknown.err, HasSubstr(misspelt + ":2: error: no such user \"bbo\"\n"));
    EXPECT_THAT(unknown.err, HasSubstr(misspelt + ":4: error: no such user \"carl\"\n"));
    EXPECT_THAT(unknown.err,
                HasSubstr("2 users named in " + misspelt + " are no user the name service knows"));
    // A file with no names is accepted but warned about, since an empty listing looks just like
    // one in which nobody has access.
    const std::string empty = sandbox.write("empty", "# nobody yet\n").string();
    const auto nobody =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", "--users", empty, local});
    EXPECT_THAT(nobody.err, HasSubstr("0 users named in"));
    EXPECT_THAT(nobody.err, HasSubstr("warning: the review covers no user"));

    const auto by_group = sandbox.run_command(
        {TERVAN_CHECK_PATH, "--list-all", "--users-from-group", "operators", local});
    ASSERT_EQ(by_group.exit_status, 0) << by_group.err;
    EXPECT_THAT(by_group.err, HasSubstr("users listed by the groups"));
    // The group serves to choose the users, and the table then decides what they may run; the set
    // shows that no one outside operators was added.
    EXPECT_EQ(users_in(by_group.out), (std::set<std::string>{"alice", "dave"})) << by_group.out;
    // erin is in remoteops by her primary group alone, which its entry does not list.
    const auto by_primary =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", "--users-from-group", "remoteops",
                             (sandbox.root() / "remote.tab").string()});
    ASSERT_EQ(by_primary.exit_status, 0) << by_primary.err;
    EXPECT_EQ(users_in(by_primary.out), (std::set<std::string>{"erin"})) << by_primary.out;

    // The machine's passwd file holds every user enumerated, and its
    // nsswitch.conf also asks SSSD: the review says the directory's users may
    // be missing (bound over the machine's files in a namespace, as root).
    if (::geteuid() == 0) {
        const std::string nsswitch =
            sandbox.write("nsswitch.conf", "passwd: files sss\ngroup: files sss\n").string();
        // The mounts are made in a mount namespace of their own with private propagation, so the
        // machine's files are not affected and the mounts go when the process ends. The second
        // "sh" is $0, which makes passwd $1, nsswitch.conf $2, the tool $3 and the table $4. A
        // mount that fails ends the && chain with its status, and exec makes the final status the
        // tool's own.
        const auto local_only = sandbox.run_command(
            {"unshare", "--mount", "--propagation", "private", "sh", "-c",
             R"(mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/nsswitch.conf &&
                exec "$3" --list-all "$4")",
             "sh", (sandbox.root() / "passwd").string(), nsswitch, TERVAN_CHECK_PATH, local});
        ASSERT_EQ(local_only.exit_status, 0) << local_only.err;
        EXPECT_THAT(local_only.err,
                    HasSubstr("warning: only local users were enumerated (" +
                              std::to_string(lines_of(sandbox.read("passwd")).size()) +
                              "), though nsswitch.conf also asks sss for passwd"));
    }

    std::filesystem::create_symlink(named, sandbox.root() / "users.link");
    // Three sources of users that must be refused: a symbolic link, even though its target is a
    // good file, a directory, and a group that does not exist. Each ends with status 2 and no
    // listing, so a mistake in the options cannot be read as "nobody has access".
    for (const std::vector<std::string> &wrong :
         {std::vector<std::string>{"--users", (sandbox.root() / "users.link").string()},
          std::vector<std::string>{"--users", sandbox.root().string()},
          std::vector<std::string>{"--users-from-group", "no_such_group"}}) {
        std::vector<std::string> argv = {TERVAN_CHECK_PATH, "--list-all"};
        argv.insert(argv.end(), wrong.begin(), wrong.end());
        argv.push_back(local);
        const auto refused = sandbox.run_command(argv);
        EXPECT_EQ(refused.exit_status, 2) << wrong[1];
        EXPECT_EQ(refused.out, "") << wrong[1];
    }
}

// A table of 200 rows that name the same three items: the check and the
// review each look every distinct item up once, and each user's group list
// once.
TEST(ListTest, EachDistinctItemAndEachUsersGroupListIsLookedUpOnce)
{
    Sandbox sandbox;
    std::string rows;
    for (int row = 0; row < 200; ++row) {
        // "p" and three digits with the terminating NUL take 5 bytes of the 8. Padding with zeros
        // keeps p000 to p199 in byte order, which the check demands of a table.
        char name[8];
        std::snprintf(name, sizeof name, "p%03d", row);
        rows += std::string(name) + "\tNOPROMPTGROUPS=nosuch,2001\tPROMPTGROUPS=operators\n";
    }
    const std::string table = sandbox.write("many.tab", rows).string();
    // The third argument makes run_command load the counter, whose figures lookups_counted() then
    // reads from the run's result. 200 rows of three items would cost 600 look-ups if each were
    // asked anew.
    const auto checked =
        sandbox.run_command({TERVAN_CHECK_PATH, "--owner", std::to_string(::getuid()), table}, {},
                            {TERVAN_LOOKUP_COUNTER_PATH});
    const auto check_lookups = tervanauth::testing::lookups_counted(checked);
    // Without this, a run that counted nothing would fail in at() with an exception and not show
    // what the tool wrote.
    ASSERT_FALSE(check_lookups.empty()) << checked.err;
    // The number 2001 is looked up by name as well as by id, because the check warns when a group
    // has that number as its name. The limits are upper bounds, so a tool that needs fewer
    // look-ups also passes.
    EXPECT_LE(check_lookups.at("getgrnam_r"), 3) << checked.err; // nosuch, operators, "2001"
    EXPECT_LE(check_lookups.at("getgrgid_r"), 1) << checked.err;

    const auto reviewed = sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", table}, {},
                                              {TERVAN_LOOKUP_COUNTER_PATH});
    ASSERT_EQ(reviewed.exit_status, 0) << reviewed.err;
    const auto review_lookups = tervanauth::testing::lookups_counted(reviewed);
    const auto users = static_cast<int>(lines_of(sandbox.read("passwd")).size());
    // One name fewer than in the check: a listing only has to decide as the module does, which
    // reads 2001 as an id, and gives no warning about a group of that name.
    EXPECT_LE(review_lookups.at("getgrnam_r"), 2) << reviewed.err; // nosuch, operators
    EXPECT_LE(review_lookups.at("getgrgid_r"), 1) << reviewed.err;
    EXPECT_LE(review_lookups.at("getgrouplist"), users) << reviewed.err;
    // A user who may run each of the 200 programs gives 200 records, and the header makes 201.
    // Without this, a tool that looked nothing up and listed nothing would meet the limits above.
    EXPECT_GE(lines_of(reviewed.out).size(), 201U) << "someone may run every program";

    // A table only the operators' group reads: who can read it is answered
    // from the group list the decision then uses, fetched once.
    if (::geteuid() == 0) {
        // With mode 0640 and group 2000, reading depends on membership, so the tool needs each
        // user's groups once to judge the file and once to judge the rows. The limit stays at one
        // fetch for each user, so the second need has to be met from the first answer.
        ASSERT_EQ(::chown(table.c_str(), 0, 2000), 0);
        ASSERT_EQ(::chmod(table.c_str(), 0640), 0);
        const auto by_group = sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", table}, {},
                                                  {TERVAN_LOOKUP_COUNTER_PATH});
        ASSERT_EQ(by_group.exit_status, 0) << by_group.err;
        EXPECT_THAT(by_group.out, HasSubstr(",alice,")) << "alice is an operator";
        EXPECT_LE(tervanauth::testing::lookups_counted(by_group).at("getgrouplist"), users)
            << by_group.err;
    }
}

// With --service the listings and explanations take the module arguments of
// the service file's line, words included.
TEST(ListTest, ServiceFileGivesTheModuleArguments)
{
    Sandbox sandbox;
    const std::string local = (sandbox.root() / "local.tab").string();
    const std::string remote = (sandbox.root() / "remote.tab").string();
    // The module is not the first entry of the stack, and the word "grouplist" stands before the
    // tables. The tool has to find the right line and take its arguments as they are, not assume a
    // position.
    const std::string service =
        sandbox
            .write("engine", "# an application's stack\nauth required pam_permit.so\n"
                             "auth required " +
                                 tervanauth::testing::module_path() + " grouplist " + local + " " +
                                 remote + "\n")
            .string();
    // Both orders of the two options are tried with the same operands, which are the service file,
    // the user and the program.
    for (const auto &order : {std::vector<std::string>{"--explain", "--service"},
                              std::vector<std::string>{"--service", "--explain"}}) {
        std::vector<std::string> argv = {TERVAN_CHECK_PATH};
        argv.insert(argv.end(), order.begin(), order.end());
        argv.insert(argv.end(), {service, "erin", "tenth"});
        const auto explained = sandbox.run_command(argv);
        EXPECT_EQ(explained.exit_status, 0) << explained.err;
        EXPECT_EQ(lines_of(explained.out).front(), "granted") << explained.out;
        // The word on the service line must have an effect, not merely be skipped over on the way
        // to the tables.
        EXPECT_THAT(explained.out, HasSubstr("membership: grouplist")) << explained.out;
    }
    const auto by_service =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list", "--service", service, "bob"});
    const auto by_arguments =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list", "bob", local, remote, "grouplist"});
    ASSERT_EQ(by_service.exit_status, 0) << by_service.err;
    // The outputs are compared whole, so reading the arguments from the service file must lead to
    // exactly what giving them by hand does.
    EXPECT_EQ(by_service.out, by_arguments.out);
    const auto all_by_service =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", "--service", service});
    const auto all_by_arguments =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", local, remote});
    ASSERT_EQ(all_by_service.exit_status, 0) << all_by_service.err;
    // The run by arguments leaves out "grouplist" while the service line has it. For these users
    // the two ways of asking give the same members, so the records must be equal.
    EXPECT_EQ(all_by_service.out, all_by_arguments.out);

    // libpam joins a line continued over a comment line: the module gets both
    // tables, and so does the explanation.
    const std::string continued =
        sandbox
            .write("continued", "auth required " + tervanauth::testing::module_path() + " " +
                                    local + " \\\n# the remote table:\n    " + remote + "\n")
            .string();
    const auto remote_alice = sandbox.run_command(
        {TERVAN_CHECK_PATH, "--explain", "--remote", "--service", continued, "alice", "monitor"});
    // alice is granted monitor at a local login, so a refusal here is not the answer of the local
    // table: the remote table, which stands after the comment line, has to be the one that is
    // used.
    EXPECT_EQ(lines_of(remote_alice.out).front(), "refused")
        << remote_alice.out << remote_alice.err;
    EXPECT_EQ(remote_alice.exit_status, 1);

    const std::string other = sandbox.write("other", "auth required pam_permit.so\n").string();
    const auto not_named =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "--service", other, "erin", "tenth"});
    // Status 2 and not 1: a service without the module gives no verdict, and a script must be able
    // to tell that from a refusal.
    EXPECT_EQ(not_named.exit_status, 2);
    EXPECT_THAT(not_named.err, HasSubstr("does not name pam_tervanauth.so"));
    // Only the user follows the service file and the program is missing, so the number of operands
    // is wrong. The service file itself is the good one from above.
    const auto wrong_count =
        sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "--service", service, "erin"});
    EXPECT_EQ(wrong_count.exit_status, 2);

    // A line with no table, or with three, is no line the module decides by.
    for (const auto &[name, tables, count] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"none", "", "0"}, {"three", local + " " + remote + " " + local, "3"}}) {
        // The word "audit" is on the line in both cases and must not be counted as a table. The
        // case "three" names the local table twice, and the count is still 3: tables are counted
        // by position and not by distinct name.
        const std::string odd =
            sandbox
                .write(name, "auth required " + tervanauth::testing::module_path() + " audit " +
                                 tables + "\n")
                .string();
        const auto refused = sandbox.run_command(
            {TERVAN_CHECK_PATH, "--explain", "--service", odd, "erin", "tenth"});
        EXPECT_EQ(refused.exit_status, 2) << name;
        // No verdict may appear on standard output, where "refused" would look like a decision
        // about erin and not a fault in the service line.
        EXPECT_EQ(refused.out, "") << name;
        EXPECT_THAT(refused.err,
                    HasSubstr(": the module line names " + count + " tables, not one or two"))
            << name;
    }
}

} // namespace
