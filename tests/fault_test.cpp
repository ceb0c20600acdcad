// Allocation failures during a decision: each allocation of the PAM call fails
// in turn. No run may crash or leak, none may grant where the full run refuses
// or ends the process, and none may grant a prompt-first user without a "y"
// to the caution.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <security/_pam_types.h>
#include <string>
#include <vector>

namespace
{

using tervanauth::testing::HostCall;
using tervanauth::testing::HostRun;
using tervanauth::testing::Sandbox;

enum class Outcome { Grants, Refuses, EndsTheProcess };

struct Scenario {
    const char *what;
    const char *user;
    const char *answer; // to the caution, or null
    Outcome full;       // the full run's outcome
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.what;
}

class AllocationFailureTest : public testing::TestWithParam<Scenario>
{
  protected:
    HostRun run(long fail_at, const std::string &service = "tervan") const
    {
        HostCall call;
        call.args = {"--user", GetParam().user, "--fail-alloc", std::to_string(fail_at)};
        if (GetParam().answer != nullptr)
            call.args.insert(call.args.end(), {"--answer", GetParam().answer});
        call.preload = {TERVAN_ALLOC_PROBE_PATH};
        call.service = service;
        return sandbox_.run(call);
    }

    void SetUp() override
    {
        sandbox_.service("tervan", {"auth required " + tervanauth::testing::module_path() + " " +
                                    (sandbox_.root() / "local.tab").string()});
        sandbox_.service("permit", {"auth required pam_permit.so"});
    }

    Sandbox sandbox_;
};

TEST_P(AllocationFailureTest, EachFailureEndsCleanAndNeverGrantsMore)
{
    const Scenario &s = GetParam();
    const HostRun full = run(0);
    if (s.full == Outcome::EndsTheProcess) {
        ASSERT_EQ(full.exit_status, 7) << full.out << full.err;
    } else {
        ASSERT_EQ(full.exit_status, 0) << full.err;
        ASSERT_EQ(full.result, s.full == Outcome::Grants ? PAM_SUCCESS : PAM_AUTH_ERR) << full.out;
    }
    // libpam and the dynamic linker keep a little memory after pam_end, the
    // same whatever the module: the stock pam_permit shows how much.
    const long residue = run(0, "permit").figures.at("heap_leaked");
    if (s.full != Outcome::EndsTheProcess) {
        EXPECT_EQ(full.figures.at("heap_leaked"), residue) << "the full run leaks";
    }
    const long allocations = full.figures.at("allocations");
    ASSERT_GT(allocations, 0);

    int refused = 0;
    int ended = 0;
    int nss_wrapper_leaks = 0;
    for (long fail_at = 1; fail_at <= allocations; ++fail_at) {
        const HostRun failed = run(fail_at);
        const std::string where = "allocation " + std::to_string(fail_at) + " of " +
                                  std::to_string(allocations) + "\n" + failed.out + failed.err;
        if (failed.exit_status == 7 && s.answer != nullptr) {
            // The conversation failed for want of memory: a declined caution.
            EXPECT_NE(failed.out.find("Exiting.\n"), std::string::npos) << where;
            ++ended;
            continue;
        }
        ASSERT_EQ(failed.exit_status, 0) << where;
        EXPECT_EQ(failed.figures.at("alloc_failed"), 1) << where;
        // nss_wrapper's getgrouplist leaks its list when an allocation fails
        // and says so; that leak is nss_wrapper's, not the decision's.
        if (failed.err.find("nwrap_getgrouplist: Out of memory") != std::string::npos) {
            ++nss_wrapper_leaks;
        } else {
            EXPECT_EQ(failed.figures.at("heap_leaked"), residue) << where;
        }
        if (s.full != Outcome::Grants) {
            EXPECT_NE(failed.result, PAM_SUCCESS) << where;
        }
        // A prompt-first user is granted only by a "y" to the whole caution.
        if (s.answer != nullptr && failed.result == PAM_SUCCESS) {
            const bool asked = !failed.conversation.empty() &&
                               failed.conversation.back().ends_with("Continue? (Y/N)");
            EXPECT_TRUE(asked) << "granted without the caution: " << where;
        }
        refused += failed.result != PAM_SUCCESS ? 1 : 0;
    }
    std::printf("%s: %ld allocations, each failed in turn: %d refused, %d ended the process, "
                "%d left nss_wrapper's own leak\n",
                s.what, allocations, refused, ended, nss_wrapper_leaks);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, AllocationFailureTest,
    testing::Values(Scenario{"no-prompt grant", "alice", nullptr, Outcome::Grants},
                    Scenario{"confirmed caution", "bob", "y", Outcome::Grants},
                    Scenario{"declined caution", "bob", "n", Outcome::EndsTheProcess},
                    Scenario{"refusal", "carol", nullptr, Outcome::Refuses},
                    Scenario{"no passwd entry", "nobody", nullptr, Outcome::Refuses}));

// A user name too long for the decision's own stack copy is copied to the
// heap: where that allocation fails, the refusal is for want of memory, and
// says so, not for a passwd entry the name was never looked up for.
TEST(LongUserNameTest, NoMemoryForItsCopyIsSaidAsSuch)
{
    Sandbox sandbox;
    sandbox.service("tervan", {"auth required " + tervanauth::testing::module_path() + " " +
                               (sandbox.root() / "local.tab").string()});
    HostCall call;
    call.args = {"--user", std::string(300, 'u'), "--fail-alloc", "0"};
    call.preload = {TERVAN_ALLOC_PROBE_PATH};
    call.env["TERVAN_LDAP_DEBUG"] = "";
    const HostRun full = sandbox.run(call);
    ASSERT_EQ(full.result, PAM_AUTH_ERR) << full.out << full.err;
    const long allocations = full.figures.at("allocations");
    int said = 0;
    for (long fail_at = 1; fail_at <= allocations; ++fail_at) {
        call.args.back() = std::to_string(fail_at);
        const HostRun failed = sandbox.run(call);
        EXPECT_NE(failed.result, PAM_SUCCESS) << "allocation " << fail_at << "\n" << failed.err;
        said += failed.err.find("refused: no memory\n") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(said, 1) << "the copy's one allocation, of " << allocations;
}

// Memory does not grow with the table's longest line: a 4 MiB comment before
// the row is skipped without being kept.
TEST(LongLineTest, ALongLineIsNotKept)
{
    Sandbox sandbox;
    const auto table = sandbox.write("long.tab", "#" + std::string(4 * 1024 * 1024, '#') + "\n" +
                                                     sandbox.read("local.tab"));
    sandbox.service("tervan",
                    {"auth required " + tervanauth::testing::module_path() + " " + table.string()});
    HostCall call;
    call.args = {"--user", "alice", "--fail-alloc", "0"};
    call.preload = {TERVAN_ALLOC_PROBE_PATH};
    const HostRun granted = sandbox.run(call);
    ASSERT_EQ(granted.result, PAM_SUCCESS) << granted.out << granted.err;
    EXPECT_LT(granted.figures.at("heap_peak"), 256 * 1024) << "the long line was kept";
}

} // namespace
