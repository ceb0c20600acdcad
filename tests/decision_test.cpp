// The access decision through its questions, without libpam: which verdict and
// reason each row, user and membership give, and which questions are asked, in
// which order, to reach them.
#include "decision.h"
#include "memory_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

using tervanauth::Naming;
using tervanauth::Reason;
using tervanauth::Verdict;

// Drives the access decision with in-memory tables and lambdas standing in for the system, so each
// verdict can be tied to the exact questions that led to it. A case flows into Questioned, whose
// constructor runs the decision once and logs each callback; the parameterized test then compares
// verdict, reason and log with the case. The remaining tests cover which table the arguments
// select, which of two decisions wins, and what an untouched decision says. Cases set only what
// differs from the defaults: alice, running monitor, with a passwd entry and no memberships.
struct DecisionCase {
    const char *what;
    std::string table;
    std::string program = "monitor";
    const char *user = "alice";
    bool has_passwd = true;
    std::set<std::string> memberships{}; // the items the user is a member by: "id 2000", "name ops"
    Verdict verdict;
    Reason reason;
    std::vector<std::string> asked; // in order
    Naming naming = Naming::CommandLine;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// DecisionCase; otherwise a failing parameter is printed as raw bytes instead of its description.
void PrintTo(const DecisionCase &c, std::ostream *os)
{
    *os << c.what;
}

// Runs the decision on `table`, answering its questions from the case and
// writing each question down.
struct Questioned {
    // All the work happens during construction, so the finished object can be const and its log is
    // complete as soon as it exists.
    Questioned(const DecisionCase &c, tervanauth::Decision &decision)
    {
        // Has to outlive the decide_access call, because the path below reaches the table through
        // this object's descriptor.
        const tervanauth::testing::MemoryTable file(c.table);
        // An absolute path to the open descriptor, which also meets the rule that relative table
        // paths are refused.
        const std::string path = "/proc/self/fd/" + std::to_string(file.get());
        const char *tables[] = {path.c_str()};
        const auto user = [&]() -> const char * {
            // Logged before the null check, so a case without a user still shows that the question
            // was asked.
            asked.push_back("user");
            if (c.user == nullptr)
                return nullptr;
            // The caller's buffer, which the decision must not rely on once
            // it has its answer.
            given_user = c.user;
            return given_user.c_str();
        };
        const auto has_passwd_entry = [&](const char *name) {
            asked.push_back(std::string("passwd ") + name);
            return c.has_passwd;
        };
        // The gid arrives as a number and is logged with the user: the item 2000 in kRow becomes
        // "id alice 2000".
        const auto by_id = [&](const char *name, gid_t gid) {
            asked.push_back(std::string("id ") + name + " " + std::to_string(gid));
            // The membership key leaves the user out, as a case has just one; that the right name
            // was passed is checked through the log instead.
            return c.memberships.contains("id " + std::to_string(gid));
        };
        const auto by_name = [&](const char *name, const char *group) {
            asked.push_back(std::string("name ") + name + " " + group);
            return c.memberships.contains(std::string("name ") + group);
        };
        // Logs only the program; the row's contents are judged through the group questions that
        // follow.
        const auto row_found = [&](const char *program, const AUTHINFO &) {
            asked.push_back(std::string("row ") + program);
        };
        // One table and a local login, so table selection plays no part in these cases.
        tervanauth::decide_access({tables, false, c.program.c_str(), c.naming},
                                  {user, has_passwd_entry, by_id, by_name, row_found}, decision);
        // Overwrites the lent name in place: "alice" becomes "#####" at the same length, so no
        // reallocation moves the buffer. A decision that had kept the pointer would now read the
        // hashes, and the test's string comparison would fail.
        given_user.assign(given_user.size(), '#');
    }
    // A member rather than a local of the constructor, so a pointer wrongly kept by the decision
    // still refers to live memory when the test reads it.
    std::string given_user;
    std::vector<std::string> asked;
};

class AccessDecisionTest : public testing::TestWithParam<DecisionCase>
{
};

TEST_P(AccessDecisionTest, AsksOnlyWhatItNeedsInOrder)
{
    const DecisionCase &c = GetParam();
    tervanauth::Decision decision;
    const Questioned run(c, decision);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_EQ(decision.reason, c.reason) << tervanauth::reason_text(decision.reason);
    // Compares the whole sequence, so an extra, missing or reordered question fails even when the
    // verdict is right.
    EXPECT_EQ(run.asked, c.asked);
    // Refusals reached before a user is known may leave no name to compare.
    if (decision.user() != nullptr) {
        EXPECT_STREQ(decision.user(), c.user) << "the decision kept the caller's buffer";
    }
}

// Mixes both item kinds in one list: ops is asked by name and 2000 by id, in the order written.
const std::string kRow = "monitor\tNOPROMPTGROUPS=ops,2000\tPROMPTGROUPS=eng\n";
// The questions that come before any group is asked; cases that stop here expect exactly this
// list.
const std::vector<std::string> kUpToPasswd = {"row monitor", "user", "passwd alice"};

// Takes the first list by value, so the shared prefix stays unchanged. With kUpToPasswd and two
// group questions it returns five entries.
std::vector<std::string> then(std::vector<std::string> asked, std::vector<std::string> more)
{
    asked.insert(asked.end(), more.begin(), more.end());
    return asked;
}

// Several cases carry memberships that would give another result if the order or an early stop
// were lost. In the first, alice is also in eng, yet the grant by id 2000 comes before eng is
// asked. The case without a passwd entry and the two with an empty program each hold a membership
// listed in their table, so a lookup that went ahead would grant. Those last two differ in naming,
// which selects the reason. A list such as ",," asks nothing but gives NoListedGroup, while a row
// without lists gives NoLists.
INSTANTIATE_TEST_SUITE_P(
    Decisions, AccessDecisionTest,
    testing::Values(DecisionCase{.what = "a no-prompt item grants at once, and ends the questions",
                                 .table = kRow,
                                 .memberships = {"id 2000", "name eng"},
                                 .verdict = Verdict::Granted,
                                 .reason = Reason::NoPromptGroup,
                                 .asked = then(kUpToPasswd, {"name alice ops", "id alice 2000"})},
                    DecisionCase{
                        .what = "the prompt-first list is asked after the whole no-prompt list",
                        .table = kRow,
                        .memberships = {"name eng"},
                        .verdict = Verdict::Caution,
                        .reason = Reason::PromptGroup,
                        .asked = then(kUpToPasswd,
                                      {"name alice ops", "id alice 2000", "name alice eng"})},
                    DecisionCase{.what = "in no listed group",
                                 .table = kRow,
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoListedGroup,
                                 .asked = then(kUpToPasswd, {"name alice ops", "id alice 2000",
                                                             "name alice eng"})},
                    DecisionCase{.what = "a row of prompt groups alone, the user in none",
                                 .table = "monitor\tPROMPTGROUPS=eng\n",
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoListedGroup,
                                 .asked = then(kUpToPasswd, {"name alice eng"})},
                    DecisionCase{.what = "a row with neither list",
                                 .table = "monitor\t\n",
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoLists,
                                 .asked = kUpToPasswd},
                    DecisionCase{.what = "lists of no items are lists, not absent ones",
                                 .table = "monitor\tNOPROMPTGROUPS=,,\tPROMPTGROUPS=\n",
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoListedGroup,
                                 .asked = kUpToPasswd},
                    DecisionCase{.what = "no user",
                                 .table = kRow,
                                 .user = nullptr,
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoUser,
                                 .asked = {"row monitor", "user"}},
                    DecisionCase{.what = "no passwd entry: no group is asked",
                                 .table = kRow,
                                 .has_passwd = false,
                                 .memberships = {"id 2000"},
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoPasswdEntry,
                                 .asked = kUpToPasswd},
                    DecisionCase{.what = "no row: nothing is asked",
                                 .table = "zeta\tNOPROMPTGROUPS=ops\n",
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoRow,
                                 .asked = {}},
                    DecisionCase{.what = "an unnamed program matches no TAB-first line",
                                 .table = "\tNOPROMPTGROUPS=ops\n",
                                 .program = "",
                                 .memberships = {"name ops"},
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::NoProgramName,
                                 .asked = {}},
                    DecisionCase{.what = "a linked setuid executable is not looked up",
                                 .table = kRow,
                                 .program = "",
                                 .memberships = {"name ops"},
                                 .verdict = Verdict::Refused,
                                 .reason = Reason::LinkedExecutable,
                                 .asked = {},
                                 .naming = Naming::LinkedExecutable}));

// The table arguments, by the length they are given with.
TEST(DecisionArgumentsTest, TheArgumentsChooseTheTable)
{
    // The two tables differ only in the group they name, and the user is a member of remoteops
    // alone, so the verdict reveals which table was read: granted means remote, refused for no
    // listed group means local.
    const tervanauth::testing::MemoryTable local("monitor\tNOPROMPTGROUPS=ops\n");
    const tervanauth::testing::MemoryTable remote("monitor\tNOPROMPTGROUPS=remoteops\n");
    const std::string local_path = "/proc/self/fd/" + std::to_string(local.get());
    const std::string remote_path = "/proc/self/fd/" + std::to_string(remote.get());
    // Every row runs with the same user and the same answers, leaving the table list and the login
    // kind as the only variables.
    const auto decide = [](std::vector<const char *> tables, bool remote_login,
                           tervanauth::Decision &decision) {
        const auto user = []() -> const char * { return "alice"; };
        const auto yes = [](const char *) { return true; };
        const auto by_id = [](const char *, gid_t) { return false; };
        const auto by_name = [](const char *, const char *group) {
            return std::string(group) == "remoteops";
        };
        const auto row_found = [](const char *, const AUTHINFO &) {};
        tervanauth::decide_access({tables, remote_login, "monitor"},
                                  {user, yes, by_id, by_name, row_found}, decision);
    };
    struct ArgumentsCase {
        const char *what;
        std::vector<const char *> tables;
        bool remote_login;
        Verdict verdict;
        Reason reason;
        // Expected true only when the second of two tables was chosen; a single table used for a
        // remote login does not count as the remote one.
        bool remote_table;
    };
    // These pointers borrow from the path strings above, which live until the test ends.
    const char *l = local_path.c_str();
    const char *r = remote_path.c_str();
    // The refused argument lists use the remote table where they can, so that reading it by
    // mistake would show up as a grant. With {r, "remote.tab"} and a local login the first table
    // would be chosen and would grant, yet the relative second path refuses the whole call.
    for (const ArgumentsCase &c : {
             ArgumentsCase{
                 "one table, local", {l}, false, Verdict::Refused, Reason::NoListedGroup, false},
             ArgumentsCase{"one table serves remote logins too",
                           {l},
                           true,
                           Verdict::Refused,
                           Reason::NoListedGroup,
                           false},
             ArgumentsCase{"the second of two for a remote login",
                           {l, r},
                           true,
                           Verdict::Granted,
                           Reason::NoPromptGroup,
                           true},
             ArgumentsCase{"the first of two for a local one",
                           {l, r},
                           false,
                           Verdict::Refused,
                           Reason::NoListedGroup,
                           false},
             ArgumentsCase{"three tables",
                           {r, r, r},
                           true,
                           Verdict::Refused,
                           Reason::WrongArgumentCount,
                           false},
             ArgumentsCase{"none", {}, true, Verdict::Refused, Reason::WrongArgumentCount, false},
             ArgumentsCase{"a relative path, even the one not chosen",
                           {r, "remote.tab"},
                           false,
                           Verdict::Refused,
                           Reason::RelativeTablePath,
                           false},
         }) {
        // A fresh decision for each row, so nothing carries over from the previous one.
        tervanauth::Decision decision;
        decide(c.tables, c.remote_login, decision);
        EXPECT_EQ(decision.verdict, c.verdict) << c.what;
        EXPECT_EQ(decision.reason, c.reason) << c.what;
        EXPECT_EQ(decision.remote_table, c.remote_table) << c.what;
    }
}

// Refused over caution over granted; where the two are alike, the remote
// table's decision, whose words (table, file, reason) the records then show.
TEST(StricterDecisionTest, TheStricterVerdictAndTheRemoteTableOnATie)
{
    struct Case {
        Verdict local;
        Verdict remote;
        bool remote_chosen;
    };
    // All nine pairs of the three verdicts. Local wins only when strictly stricter, as with
    // caution against granted; the three equal pairs go to remote.
    const Case cases[] = {
        {Verdict::Granted, Verdict::Granted, true},  {Verdict::Granted, Verdict::Caution, true},
        {Verdict::Granted, Verdict::Refused, true},  {Verdict::Caution, Verdict::Granted, false},
        {Verdict::Caution, Verdict::Caution, true},  {Verdict::Caution, Verdict::Refused, true},
        {Verdict::Refused, Verdict::Granted, false}, {Verdict::Refused, Verdict::Caution, false},
        {Verdict::Refused, Verdict::Refused, true},
    };
    for (const Case &c : cases) {
        // Only the verdicts are set; the other fields stay at their defaults and are alike on both
        // sides.
        tervanauth::Decision local;
        local.verdict = c.local;
        tervanauth::Decision remote;
        remote.verdict = c.remote;
        const tervanauth::Decision &chosen = tervanauth::stricter_decision(local, remote);
        // Compares addresses, not contents: on a tie both decisions hold the same values, and only
        // identity tells which was returned.
        EXPECT_EQ(&chosen, c.remote_chosen ? &remote : &local)
            << static_cast<int>(c.local) << " " << static_cast<int>(c.remote);
    }
}

TEST(FreshDecisionTest, IsAnUndecidedRefusal)
{
    // Nothing is assigned here, so the defaults themselves must refuse; code that leaves a
    // decision unwritten then ends in a refusal, with a reason that says so.
    const tervanauth::Decision decision;
    EXPECT_EQ(decision.verdict, Verdict::Refused);
    EXPECT_EQ(decision.reason, Reason::NotDecided);
}

} // namespace
