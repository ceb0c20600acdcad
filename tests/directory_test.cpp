// The decision against a real directory: glibc's name service, nslcd and an
// OpenLDAP server, made by tests/directory/run.sh in a namespace of its own;
// the script runs them through nslcd, then through SSSD.
// Without that environment every test is skipped.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <security/_pam_types.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{

using tervanauth::testing::HostCall;
using tervanauth::testing::HostRun;
using tervanauth::testing::Sandbox;

enum class Outcome { Granted, Caution, Refused };

struct Situation {
    const char *user;
    const char *program;
    Outcome expected;
    const char *why;
};

void PrintTo(const Situation &s, std::ostream *os)
{
    *os << s.user << " runs " << s.program;
}

class DirectoryTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        const char *table = std::getenv("TERVAN_DIRECTORY_TABLE");
        if (table == nullptr)
            GTEST_SKIP() << "no directory: run through tests/directory/run.sh";
        sandbox_.use_system_databases();
        sandbox_.service("tervan",
                         {"auth required " + tervanauth::testing::module_path() + " " + table});
        sandbox_.service(
            "tervan_grouplist",
            {"auth required " + tervanauth::testing::module_path() + " " + table + " grouplist"});
    }

    HostRun decide(const std::string &user, const std::string &program,
                   const std::string &service = "tervan") const
    {
        HostCall call;
        call.service = service;
        call.program = program;
        call.args = {"--user", user, "--answer", "y"};
        return sandbox_.run(call);
    }

    static Outcome outcome_of(const HostRun &run)
    {
        if (run.result == PAM_SUCCESS)
            return run.conversation.empty() ? Outcome::Granted : Outcome::Caution;
        return Outcome::Refused;
    }

    static void sssdctl(const std::string &action)
    {
        const std::string command = std::string(std::getenv("TERVAN_SSSDCTL")) + " " + action;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    static void slapctl(const std::string &action)
    {
        const std::string command = std::string(std::getenv("TERVAN_SLAPCTL")) + " " + action;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Decisions right again once the directory is back: nslcd reconnects after
    // its retry time, so allow it a few attempts.
    void expect_granted_again(const std::string &what) const
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (outcome_of(decide("dir_op", "dirmon")) == Outcome::Granted)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ADD_FAILURE() << what << ": never granted again";
    }

    // With the server broken by `break_action`, a grant becomes a refusal; once
    // `mend_action` mends it, decisions are right again.
    void expect_refused_while(const char *break_action, const char *mend_action,
                              const char *what) const
    {
        ASSERT_EQ(outcome_of(decide("dir_op", "dirmon")), Outcome::Granted) << what;
        slapctl(break_action);
        const auto start = std::chrono::steady_clock::now();
        const HostRun broken = decide("dir_op", "dirmon");
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slapctl(mend_action);
        EXPECT_EQ(outcome_of(broken), Outcome::Refused) << what << "\n" << broken.out << broken.err;
        // A bound to catch a hang only; nslcd's limits decide the real time.
        EXPECT_LT(seconds, 60.0) << what;
        std::printf("%s: refused after %.2f s\n", what, seconds);
        expect_granted_again(what);
    }

    Sandbox sandbox_;
};

class DirectoryDecisionTest : public DirectoryTest, public testing::WithParamInterface<Situation>
{
};

// Each path to membership: libpam item by item, and grouplist.
TEST_P(DirectoryDecisionTest, DecidesByTheDirectorysGroups)
{
    const Situation &s = GetParam();
    for (const char *service : {"tervan", "tervan_grouplist"}) {
        const HostRun run = decide(s.user, s.program, service);
        ASSERT_EQ(run.exit_status, 0) << service << "\n" << run.out << run.err;
        EXPECT_EQ(outcome_of(run), s.expected) << service << ": " << s.why << "\n"
                                               << run.out << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directory, DirectoryDecisionTest,
    testing::Values(
        Situation{"dir_op", "dirmon", Outcome::Granted, "group name from the directory"},
        Situation{"dir_op", "bygid", Outcome::Granted, "gid from the directory"},
        Situation{"dir_primary", "primary", Outcome::Granted, "primary group only"},
        Situation{"dir_eng", "dirmon", Outcome::Caution, "prompt-first group"},
        Situation{"dir_none", "dirmon", Outcome::Refused, "in no listed group"},
        Situation{"nobody_anywhere", "dirmon", Outcome::Refused, "no passwd entry anywhere"},
        Situation{"dir_op", "tenth", Outcome::Granted, "the matching item is tenth"},
        Situation{"dir_big", "bigcheck", Outcome::Granted, "last of 5,000 members"},
        Situation{"dir_none", "digits", Outcome::Refused,
                  "5555 is an id, not the group named 5555"},
        Situation{"loc_op", "dirmon", Outcome::Granted, "a files user in a files group"},
        Situation{"dir_none", "twenty", Outcome::Refused, "in none of twenty items"},
        Situation{"dir_op", "twenty", Outcome::Granted, "the twentieth item"}));

bool through_sssd()
{
    const char *service = std::getenv("TERVAN_DIRECTORY_SERVICE");
    return service != nullptr && std::string(service) == "sssd";
}

// A change review answers for the directory's users whether or not the
// name service lists them: the rule lines name the group that gains, and
// the gate fails, through SSSD (which lists no one by default) as through
// nslcd; the users it does list follow as an illustration.
TEST_F(DirectoryTest, AReviewAnswersForUsersTheDirectoryDoesNotList)
{
    const std::string old_table =
        sandbox_.write("old.tab", "dirmon\tNOPROMPTGROUPS=dirops\n").string();
    const std::string new_table =
        sandbox_.write("new.tab", "dirmon\tNOPROMPTGROUPS=dirops,direng\n").string();
    const HostRun diff = sandbox_.run_command(
        {TERVAN_CHECK_PATH, "--diff", "--fail-on-growth", old_table, new_table});
    EXPECT_EQ(diff.exit_status, 1) << diff.out << diff.err;
    EXPECT_NE(diff.out.find("members of direng: dirmon refused -> granted (new line 1)"),
              std::string::npos)
        << diff.out;
    // The users are an illustration: a directory that lists no one (SSSD by
    // default) or stops at its size limit (slapd's 500 here) leaves dir_eng
    // out, and that is said; named, dir_eng is shown.
    const bool listed = diff.out.find("dir_eng dirmon: refused -> granted") != std::string::npos;
    const bool said = diff.err.find("only local users were enumerated") != std::string::npos ||
                      diff.err.find("users beyond it are not reviewed") != std::string::npos;
    EXPECT_TRUE(listed || said) << diff.out << diff.err;
    if (through_sssd())
        EXPECT_FALSE(listed) << "SSSD enumerates no one here: " << diff.out;
    const std::string named = sandbox_.write("named", "dir_eng\n").string();
    const HostRun by_name =
        sandbox_.run_command({TERVAN_CHECK_PATH, "--diff", "--users", named, old_table, new_table});
    EXPECT_EQ(by_name.exit_status, 1) << by_name.err;
    EXPECT_NE(by_name.out.find("dir_eng dirmon: refused -> granted (new line 1, item \"direng\")"),
              std::string::npos)
        << by_name.out << by_name.err;

    // Members by primary group come from the users the name service lists:
    // where it lists dir_primary, so does --users-from-group; where it does
    // not, that is said.
    const std::string primary =
        sandbox_.write("primary.tab", "primary\tNOPROMPTGROUPS=primaryonly\n").string();
    const HostRun members = sandbox_.run_command(
        {TERVAN_CHECK_PATH, "--list-all", "--users-from-group", "primaryonly", primary});
    EXPECT_EQ(members.exit_status, 0) << members.err;
    EXPECT_TRUE(members.out.find(",dir_primary,") != std::string::npos ||
                members.err.find("members by primary group come from the users the name service "
                                 "enumerates") != std::string::npos)
        << members.out << members.err;
}

// Who can read the table is a rule for a directory group too, listed or
// not: the same lines, with the candidate's group the directory's direng,
// give its members what the lines say, where the old table kept them out.
TEST_F(DirectoryTest, AReviewJudgesADirectoryGroupsReaders)
{
    const group *direng = ::getgrnam("direng"); // NOLINT(concurrency-mt-unsafe): one thread
    ASSERT_NE(direng, nullptr);
    const gid_t gid = direng->gr_gid;
    const std::string lines = "dirmon\tNOPROMPTGROUPS=direng\n";
    const std::string old_table = sandbox_.write("old.tab", lines).string();
    const std::string new_table = sandbox_.write("new.tab", lines).string();
    ASSERT_EQ(::chmod(old_table.c_str(), 0640), 0);
    ASSERT_EQ(::chown(new_table.c_str(), 0, gid), 0);
    ASSERT_EQ(::chmod(new_table.c_str(), 0640), 0);
    const HostRun diff = sandbox_.run_command(
        {TERVAN_CHECK_PATH, "--diff", "--fail-on-growth", old_table, new_table});
    EXPECT_EQ(diff.exit_status, 1) << diff.out << diff.err;
    EXPECT_NE(diff.out.find("members of direng: dirmon refused (cannot read the old table) -> "
                            "granted (new line 1)"),
              std::string::npos)
        << diff.out << diff.err;
    // The twin: the candidate root's group as the old table is.
    ASSERT_EQ(::chown(new_table.c_str(), 0, 0), 0);
    const HostRun alike = sandbox_.run_command(
        {TERVAN_CHECK_PATH, "--diff", "--fail-on-growth", old_table, new_table});
    EXPECT_EQ(alike.out.find("members of"), std::string::npos) << alike.out;
}

TEST_F(DirectoryTest, AStoppedDirectoryRefusesAndRecovers)
{
    if (through_sssd())
        GTEST_SKIP() << "SSSD answers from its cache: see WhatACachedSssdAnswers";
    expect_refused_while("stop", "start", "stopped directory");
}

TEST_F(DirectoryTest, ASlowDirectoryRefuses)
{
    if (through_sssd())
        GTEST_SKIP() << "SSSD answers from its cache: see WhatACachedSssdAnswers";
    // A frozen server accepts connections and never answers: nslcd's search
    // time limit ends them.
    expect_refused_while("pause", "resume", "paused directory");
}

// With the directory stopped or frozen, SSSD answers from its cache: a user
// and groups it has seen are decided as before (granted here), one it has not
// seen has no entry and is refused. How long cached answers last is the
// site's SSSD policy (entry_cache_timeout, offline behaviour), not the
// module's. Once the directory is back the unseen user is granted.
TEST_F(DirectoryTest, WhatACachedSssdAnswers)
{
    if (!through_sssd())
        GTEST_SKIP() << "nslcd keeps no cache";
    for (const char *service : {"tervan", "tervan_grouplist"})
        ASSERT_EQ(outcome_of(decide("dir_op", "dirmon", service)), Outcome::Granted) << service;
    for (const char *action : {"stop", "pause"}) {
        slapctl(action);
        const auto start = std::chrono::steady_clock::now();
        const HostRun warm = decide("dir_op", "dirmon");
        const HostRun warm_grouplist = decide("dir_op", "dirmon", "tervan_grouplist");
        const HostRun cold = decide("dir_cold", "coldmon");
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slapctl(std::string(action) == "stop" ? "start" : "resume");
        sssdctl("online");
        EXPECT_EQ(outcome_of(warm), Outcome::Granted) << action << "\n" << warm.err;
        EXPECT_EQ(outcome_of(warm_grouplist), Outcome::Granted) << action << "\n"
                                                                << warm_grouplist.err;
        EXPECT_EQ(outcome_of(cold), Outcome::Refused) << action << "\n" << cold.err;
        EXPECT_LT(seconds, 60.0) << action;
        std::printf("SSSD, directory %s: cached user granted, unseen user refused, in %.2f s\n",
                    action == std::string("stop") ? "stopped" : "frozen", seconds);
    }
    for (int attempt = 0; attempt < 120; ++attempt) {
        if (outcome_of(decide("dir_cold", "coldmon")) == Outcome::Granted)
            return;
        if (attempt % 10 == 9)
            sssdctl("online");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ADD_FAILURE() << "the unseen user is never granted once the directory is back";
}

} // namespace
