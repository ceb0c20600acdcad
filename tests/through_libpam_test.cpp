// The access decision through the real libpam: the test host runs a PAM call on
// a service that lists the module, with users and groups from nss_wrapper.
#include "access_table.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <security/_pam_types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using tervanauth::testing::HostCall;
using tervanauth::testing::HostRun;
using tervanauth::testing::module_path;
using tervanauth::testing::Sandbox;

constexpr long kRefusalPauseMs = 50;
const std::string kLongName(79, 'p');

// The caution as the host prints it: style 2 (echo on), newlines as \n. The
// text is written out here in full, so that a changed word fails.
std::string question_for(const std::string &user, const std::string &program)
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return "2: " + user + "@" + host + ": Attempting to run " + program +
           ".  \\nCAUTION:  This application can impact engine operation and requires the "
           "engine be attended and observed.\\nThis application should NOT be run remotely if "
           "the engine is unattended.\\nContinue? (Y/N)";
}

constexpr long long kRefusalPauseNs = 50'000'000;
constexpr long long kExitPauseNs = 500'000'000;
constexpr long long kDeclineDeadlineNs = 5'000'000'000;

class ThroughLibpamTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        local_ = (sandbox_.root() / "local.tab").string();
        remote_ = (sandbox_.root() / "remote.tab").string();
        use_arguments(local_ + " " + remote_);
    }

    // Lists the module under every management group with these arguments.
    void use_arguments(const std::string &arguments) const
    {
        std::vector<std::string> lines;
        for (const char *group : {"auth", "account", "session", "password"})
            lines.push_back(std::string(group) + " required " + module_path() + " " + arguments);
        sandbox_.service("tervan", lines);
    }

    static HostCall as(const std::string &user, const std::string &program = "monitor")
    {
        HostCall call;
        call.program = program;
        call.args = {"--user", user};
        return call;
    }

    static HostCall answering(HostCall call, const std::string &answer)
    {
        call.args.insert(call.args.end(), {"--answer", answer});
        return call;
    }

    HostRun run(const HostCall &call) const { return sandbox_.run(call); }

    Sandbox sandbox_;
    std::string local_;
    std::string remote_;
};

void expect_granted(const HostRun &run, const std::string &what)
{
    EXPECT_EQ(run.exit_status, 0) << what << "\n" << run.err;
    EXPECT_EQ(run.result, PAM_SUCCESS) << what << "\n" << run.out << run.err;
}

void expect_refused(const HostRun &run, const std::string &what, bool paused = true)
{
    EXPECT_EQ(run.exit_status, 0) << what << "\n" << run.err;
    EXPECT_EQ(run.result, PAM_AUTH_ERR) << what << "\n" << run.out << run.err;
    EXPECT_TRUE(run.conversation.empty()) << what << ": a refusal must be silent";
    if (paused) {
        EXPECT_GE(run.elapsed_ms, kRefusalPauseMs) << what;
    }
}

void expect_process_ended(const HostRun &run, const std::string &what)
{
    EXPECT_EQ(run.exit_status, 7) << what << "\n" << run.out << run.err;
    EXPECT_EQ(run.result, -1) << what << ": the PAM call returned";
    EXPECT_NE(run.out.find("Exiting.\n"), std::string::npos) << what << "\n" << run.out;
}

TEST_F(ThroughLibpamTest, GroupsDecideTheOutcome)
{
    const auto granted = run(as("alice"));
    expect_granted(granted, "no-prompt group");
    EXPECT_TRUE(granted.conversation.empty()) << "a no-prompt grant must not ask";

    const auto both = run(as("dave"));
    expect_granted(both, "a member of both kinds of group is not asked");
    EXPECT_TRUE(both.conversation.empty());

    expect_refused(run(as("carol")), "no listed group");
    expect_refused(run(as("nobody")), "no passwd entry: refused at once", false);
    expect_refused(run(as("alice", "nolists")), "a row with neither list");
    expect_refused(run(as("alice", "unlisted")), "no row for the program");
    expect_refused(run(as("alice", "nomatch")), "no item matches");
    expect_granted(run(as("erin", "tenth")), "the matching item is tenth, by id");
}

// A host that cancels its PAM thread after the answer: the decline still
// ends the process with status 7 (the 0.5 s pause is a cancellation point).
TEST_F(ThroughLibpamTest, ADeclineEndsTheProcessEvenWhenTheThreadIsCancelled)
{
    HostCall call = answering(as("bob"), "n");
    call.args.insert(call.args.end(), {"--cancel-after-answer", "100"});
    const auto cancelled = run(call);
    EXPECT_EQ(cancelled.exit_status, 7) << cancelled.out << cancelled.err;
    EXPECT_NE(cancelled.out.find("Exiting.\n"), std::string::npos) << cancelled.out;
    EXPECT_EQ(cancelled.figures.count("cancelled"), 0U) << cancelled.out;

    HostCall confirmed = answering(as("bob"), "y");
    confirmed.args.insert(confirmed.args.end(), {"--cancel-after-answer", "100"});
    // The host then abandons the cancelled call's handle, which leak checkers
    // report: only that it went on is asked.
    const auto went_on = run(confirmed);
    EXPECT_EQ(went_on.figures.count("cancelled"), 1U)
        << "a confirmed caution leaves cancellation as it was";
}

TEST_F(ThroughLibpamTest, NumericItemsAreGroupIds)
{
    expect_granted(run(as("bob", "digits")), "2001 is the id of engineers");
    expect_refused(run(as("carol", "digits")), "a group named 2001 is not the id 2001");
}

TEST_F(ThroughLibpamTest, TheCautionIsAskedOnceAndOnlyYConfirms)
{
    for (const char *yes : {"y", "Y", "yes"}) {
        const auto confirmed = run(answering(as("bob"), yes));
        expect_granted(confirmed, yes);
        ASSERT_EQ(confirmed.conversation.size(), 1U) << yes;
        EXPECT_EQ(confirmed.conversation[0], question_for("bob", "monitor"));
        // The answer is taken with cancellation and signals held off; the
        // host's thread gets both back.
        EXPECT_EQ(confirmed.figures.at("cancel_enabled"), 1) << yes;
        EXPECT_EQ(confirmed.figures.at("signal_mask_kept"), 1) << yes;
    }
    for (const char *no : {"no", "N", "", " y"})
        expect_process_ended(run(answering(as("bob"), no)), std::string("answer '") + no + "'");
    expect_process_ended(run(as("bob")), "a failed conversation");
    // A conversation that fills in "y" and then fails: Linux-PAM 1.5 hands
    // the reply on, and it must not count.
    HostCall failing = answering(as("bob"), "y");
    failing.args.push_back("--conversation-fails-after-answer");
    expect_process_ended(run(failing), "a failed conversation that answered y");
}

// The question does not wait for the dynamic loader: another thread of the
// host loading a library whose constructor waits for the answer must not
// hold the caution up (nor, on a decline, the end).
TEST_F(ThroughLibpamTest, TheCautionDoesNotWaitForTheLoader)
{
    // The system's own name service: nss_wrapper finds each of the C
    // library's functions with dlopen at its first use, a wait of its own.
    sandbox_.use_system_databases();
    const std::string table = sandbox_.write("root.tab", "monitor\tPROMPTGROUPS=root\n").string();
    use_arguments(table);
    const std::string marker = (sandbox_.root() / "answered").string();
    for (const char *answer : {"y", "n"}) {
        std::filesystem::remove(marker);
        HostCall call = answering(as("root"), answer);
        call.args.insert(call.args.end(), {"--load-in-thread", TERVAN_SLOW_CONSTRUCTOR_PATH,
                                           "--answered-file", marker});
        call.env["TERVAN_CONSTRUCTOR_WAITS_FOR"] = marker;
        const auto asked = run(call);
        if (*answer == 'y') {
            expect_granted(asked, "confirmed while a library loads");
            // The constructor gives up after 10 s: a call that long waited.
            EXPECT_LT(asked.elapsed_ms, 9000) << "the question waited for the loader";
        } else {
            expect_process_ended(asked, "declined while a library loads");
        }
    }
}

TEST_F(ThroughLibpamTest, ATerminalConversationAsksOnStandardError)
{
    HostCall call = as("bob");
    call.args.push_back("--terminal");
    call.input = "y\n";
    const auto confirmed = run(call);
    expect_granted(confirmed, "y typed at the terminal");
    EXPECT_NE(confirmed.err.find("Continue? (Y/N)"), std::string::npos) << confirmed.err;

    call.input = "n\n";
    expect_process_ended(run(call), "n typed at the terminal");
}

// Ctrl-C at the terminal just after "n" is typed, in the pause before the
// exit: the application ends with 7 all the same, whether it leaves SIGINT
// to its default action, exits with 0 from its handler, or jumps back into its
// main loop from it.
TEST_F(ThroughLibpamTest, AnInterruptAfterTheDeclineDoesNotChangeItsEnd)
{
    if (std::getenv("TERVAN_TEST_WRAPPER") != nullptr)
        GTEST_SKIP() << "the terminal's helper would run under the wrapper, not the host";
    for (const char *handler : {"default", "exit", "jump"}) {
        HostCall call = as("bob");
        call.launcher = {TERVAN_PTY_INTERRUPT_PATH, "n", "100"};
        call.args.push_back("--terminal");
        call.args.insert(call.args.end(), {"--interrupt-handler", handler});
        const auto interrupted = run(call);
        if (interrupted.figures.count("pty_unavailable") != 0)
            GTEST_SKIP() << "no terminal can be had here: " << interrupted.err;
        const std::string what = std::string("SIGINT handler '") + handler + "'";
        EXPECT_EQ(interrupted.figures.count("child_signal"), 0U) << what << "\n" << interrupted.out;
        EXPECT_EQ(interrupted.figures.count("child_exit") == 1
                      ? interrupted.figures.at("child_exit")
                      : -1,
                  7)
            << what << "\n"
            << interrupted.out;
        EXPECT_NE(interrupted.out.find("Exiting."), std::string::npos) << what;
        EXPECT_EQ(interrupted.out.find("interrupted: 1"), std::string::npos) << what;
    }
}

TEST_F(ThroughLibpamTest, TheWholeCautionIsShownWhateverTheNames)
{
    const std::string user = "a_user_name_of_thirty_two_chars_";
    const auto asked = run(answering(as(user), "y"));
    expect_granted(asked, "long user name");
    ASSERT_EQ(asked.conversation.size(), 1U);
    EXPECT_EQ(asked.conversation[0], question_for(user, "monitor"));
    EXPECT_TRUE(asked.conversation[0].ends_with("\\nContinue? (Y/N)"));
}

TEST_F(ThroughLibpamTest, LibpamAsksForAMissingUser)
{
    HostCall call;
    call.args = {"--answer", "alice"};
    const auto named = run(call);
    expect_granted(named, "user given at libpam's prompt");
    ASSERT_EQ(named.conversation.size(), 1U);
    EXPECT_EQ(named.conversation[0].substr(0, 3), "2: ") << "libpam's own prompt";

    call.args.clear();
    const auto unnamed = run(call);
    EXPECT_EQ(unnamed.result, PAM_AUTH_ERR);
    EXPECT_GE(unnamed.elapsed_ms, kRefusalPauseMs);
}

TEST_F(ThroughLibpamTest, SshLoginsReadTheSecondTable)
{
    HostCall remote = as("erin");
    remote.env["SSH_CLIENT"] = ""; // present, though empty
    expect_granted(run(remote), "remote table grants erin");
    expect_refused(run(as("erin")), "local table does not list remoteops");

    HostCall alice_remote = as("alice");
    alice_remote.env["SSH_CLIENT"] = "10.0.0.1 5000 22";
    expect_refused(run(alice_remote), "the local table is not read for a remote login");
    // Only the variables themselves count, not names they begin or end.
    HostCall alike = as("alice");
    alike.env = {{"SSH_CLIENTS", "x"}, {"SSH_CONNECTION_ID", "y"}, {"XSSH_CLIENT", "z"}};
    expect_granted(run(alike), "variables whose names only begin or end alike");

    use_arguments(local_ + " " + (sandbox_.root() / "missing.tab").string());
    expect_refused(run(alice_remote), "a missing remote table is not replaced by the local one");
    expect_granted(run(as("alice")), "local logins still read the first table");

    use_arguments(local_);
    expect_granted(run(alice_remote), "with one table it serves remote logins too");
}

// With one table the login's origin cannot change the verdict: the
// kernel's and logind's records are read only where two tables are given,
// or where the debug report or an audit record names the origin.
TEST_F(ThroughLibpamTest, OneTableReadsNoLoginRecords)
{
    struct Case {
        const char *what;
        std::string arguments;
        const char *user;
        bool debug;
        bool reads;
    };
    const Case cases[] = {
        {"two tables", local_ + " " + remote_, "alice", false, true},
        {"one table, granted", local_, "alice", false, false},
        {"one table, caution", local_, "bob", false, false},
        {"one table, refused", local_, "carol", false, false},
        {"one table and audit, granted", local_ + " audit", "alice", false, false},
        {"one table and audit, refused", local_ + " audit", "carol", false, true},
        {"one table, the debug report", local_, "alice", true, true},
    };
    for (const Case &c : cases) {
        use_arguments(c.arguments);
        HostCall call = answering(as(c.user), "y");
        call.preload = {TERVAN_OPEN_LOG_PATH};
        if (c.debug)
            call.env["TERVAN_LDAP_DEBUG"] = "1";
        const auto decided = run(call);
        EXPECT_EQ(decided.exit_status, 0) << c.what << "\n" << decided.err;
        EXPECT_EQ(decided.err.find("open: /proc/self/cgroup\n") != std::string::npos, c.reads)
            << c.what << "\n"
            << decided.err;
    }
}

TEST_F(ThroughLibpamTest, ArgumentCountsOtherThanOneOrTwoRefuse)
{
    use_arguments("");
    expect_refused(run(as("alice")), "no table");
    use_arguments(local_ + " " + local_ + " " + local_);
    expect_refused(run(as("alice")), "three tables");
}

TEST_F(ThroughLibpamTest, OnlyRegularFilesServeAsTables)
{
    const auto fifo = sandbox_.root() / "fifo.tab";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    use_arguments(fifo.string());
    expect_refused(run(as("alice")), "a FIFO is refused without waiting for a writer");

    use_arguments(sandbox_.root().string());
    expect_refused(run(as("alice")), "a directory");
    use_arguments("/dev/null");
    expect_refused(run(as("alice")), "a device");
}

// Linux-PAM once read a long passwd line's tail as a line of its own and
// granted on it; a long comment's tail here must grant nothing.
TEST_F(ThroughLibpamTest, TheTailOfALongCommentGrantsNothing)
{
    const std::string tail = "monitor\tNOPROMPTGROUPS=users\n";
    use_arguments(
        sandbox_.write("long.tab", "#" + std::string(4094, '#') + tail + sandbox_.read("local.tab"))
            .string());
    expect_refused(run(as("carol")), "carol is only in users, which the comment names");
    expect_granted(run(as("alice")), "the rows after the comment still count");
}

// The report's line naming argv[0] as the source of the program's name.
std::string argv0_naming_line(const std::string &program)
{
    return "DEBUG: [" + program +
           "] name: argv[0]: the host exports no prog_name (one it defines without exporting it "
           "is not seen)";
}

TEST_F(ThroughLibpamTest, ProgNameExportedByTheHostNamesTheProgram)
{
    HostCall named = as("alice", "other");
    named.exports_prog_name = true;
    named.args.insert(named.args.end(), {"--prog-name", "monitor"});
    expect_granted(run(named), "prog_name monitor while the program file is other");

    named.args.back() = kLongName + "rest of a long name";
    HostCall carol = named;
    carol.args[1] = "carol";
    expect_granted(run(carol), "prog_name cut to its first 79 characters");

    named.args.back() = "m%s%n";
    named.args[1] = "bob";
    const auto percent = run(answering(named, "y"));
    expect_granted(percent, "a percent sign in the name");
    ASSERT_EQ(percent.conversation.size(), 1U);
    EXPECT_EQ(percent.conversation[0], question_for("bob", "m%s%n"));

    HostCall library = as("alice", "python3");
    library.args.insert(library.args.end(), {"--load-global", TERVAN_PROG_NAME_LIBRARY_PATH});
    expect_granted(run(library), "a library loaded with RTLD_GLOBAL names the host");

    HostCall unset = as("alice", "monitor");
    unset.exports_prog_name = true;
    expect_granted(run(unset), "a null prog_name falls back to the command line");
    HostCall absent = as("alice", "other");
    expect_refused(run(absent), "a host without prog_name is named from its command line");
}

// A host that defines prog_name but does not export it is named by argv[0],
// and the debug report tells its author so.
TEST_F(ThroughLibpamTest, AnUnexportedProgNameIsNotSeenAndTheReportSaysSo)
{
    HostCall exported = as("alice", "other");
    exported.exports_prog_name = true;
    exported.args.insert(exported.args.end(), {"--prog-name", "monitor"});
    exported.env["TERVAN_LDAP_DEBUG"] = "";
    const auto named = run(exported);
    expect_granted(named, "the exported prog_name names monitor");
    EXPECT_NE(named.err.find("DEBUG: [monitor] name: prog_name, which the host exports\n"),
              std::string::npos)
        << named.err;

    HostCall unexported = exported;
    unexported.exports_prog_name = false;
    unexported.unexported_prog_name = true;
    const auto fallback = run(unexported);
    expect_refused(fallback, "the same prog_name unexported: argv[0] 'other' names the program");
    EXPECT_NE(fallback.err.find(argv0_naming_line("other") + "\n"), std::string::npos)
        << fallback.err;
}

TEST_F(ThroughLibpamTest, AProgramThatCannotBeNamedIsRefused)
{
    if (std::getenv("TERVAN_TEST_WRAPPER") != nullptr)
        GTEST_SKIP() << "argv[0] cannot be chosen under a wrapper";
    HostCall unnamed = as("carol");
    unnamed.argv0 = "";
    expect_refused(run(unnamed), "an empty argv[0] names no program");
    unnamed.argv0 = "/opt/suite/bin/";
    expect_refused(run(unnamed), "an argv[0] ending in a slash names no program");

    // A line that begins with a TAB would be the row of the empty name.
    use_arguments(sandbox_.write("tab.tab", "\tignored\tNOPROMPTGROUPS=users\n").string());
    for (const char *argv0 : {"", "/", "monitor/", "/usr/bin/"}) {
        unnamed.argv0 = argv0;
        expect_refused(run(unnamed), std::string("argv[0] '") + argv0 + "' and a TAB line");
    }
}

TEST_F(ThroughLibpamTest, DebugReportNamesBothLists)
{
    HostCall call = answering(as("bob", "prompt_only"), "y");
    call.env["TERVAN_LDAP_DEBUG"] = "";
    const auto run_with_report = run(call);
    expect_granted(run_with_report, "debug run");
    EXPECT_EQ(run_with_report.err,
              "DEBUG: [prompt_only] Groups granted access without prompt: None\n"
              "DEBUG: [prompt_only] Groups granted access but prompted first:engineers\n\n"
              "DEBUG: [prompt_only] name: argv[0]: the host exports no prog_name (one it defines "
              "without exporting it is not seen)\n"
              "DEBUG: [prompt_only] login: local; table: " +
                  local_ +
                  "\n"
                  "DEBUG: [prompt_only] caution: prompt-first group (item engineers, line 8)\n");

    EXPECT_EQ(run(answering(as("bob", "prompt_only"), "y")).err, "") << "no report unasked";
}

// Every path says what the module used and why it ended as it did: no row,
// a missing table, a remote login.
TEST_F(ThroughLibpamTest, TheDebugReportSaysWhyOnEveryPath)
{
    struct ReportCase {
        const char *what;
        std::string program;
        std::string arguments;
        std::map<std::string, std::string> env;
        std::vector<std::string> lines;
    };
    for (const ReportCase &c : {
             ReportCase{"a program with no row",
                        "zzzz",
                        local_,
                        {},
                        {argv0_naming_line("zzzz"), "DEBUG: [zzzz] login: local; table: " + local_,
                         "DEBUG: [zzzz] refused: no row in the 10 lines of the table"}},
             ReportCase{"the scan stopped",
                        "aaa",
                        local_,
                        {},
                        {argv0_naming_line("aaa"), "DEBUG: [aaa] login: local; table: " + local_,
                         "DEBUG: [aaa] refused: no row: the lookup stopped at line 2, which sorts "
                         "after the program"}},
             ReportCase{"a missing table",
                        "monitor",
                        local_ + ".missing",
                        {},
                        {argv0_naming_line("monitor"),
                         "DEBUG: [monitor] login: local; table: " + local_ + ".missing",
                         "DEBUG: [monitor] refused: table missing or unreadable: No such file or "
                         "directory"}},
             ReportCase{"an SSH login by SSH_CONNECTION",
                        "monitor",
                        local_ + " " + remote_,
                        {{"SSH_CONNECTION", "192.0.2.7 50000 192.0.2.1 22"}},
                        {"DEBUG: [monitor] Groups granted access without prompt: remoteops",
                         "DEBUG: [monitor] Groups granted access but prompted first:None", "",
                         argv0_naming_line("monitor"),
                         "DEBUG: [monitor] login: remote: SSH_CONNECTION; table: " + remote_ +
                             " (the remote table)",
                         "DEBUG: [monitor] refused: no listed group"}},
         }) {
        use_arguments(c.arguments);
        HostCall call = as("carol", c.program);
        call.env = c.env;
        call.env["TERVAN_LDAP_DEBUG"] = "1";
        const auto run_with_report = run(call);
        std::vector<std::string> lines;
        std::istringstream err(run_with_report.err);
        for (std::string line; std::getline(err, line);)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(ThroughLibpamTest, EveryManagementCallRunsTheDecision)
{
    for (const char *call_name : {"authenticate", "acct_mgmt", "open_session", "close_session"}) {
        HostCall granted = as("alice");
        granted.args.insert(granted.args.end(), {"--call", call_name});
        expect_granted(run(granted), call_name);
        HostCall refused = as("carol");
        refused.args.insert(refused.args.end(), {"--call", call_name});
        expect_refused(run(refused), call_name);
    }
    HostCall password = answering(answering(as("bob"), "y"), "y");
    password.args.insert(password.args.end(), {"--call", "chauthtok"});
    const auto changed = run(password);
    expect_granted(changed, "chauthtok runs the decision in both of libpam's passes");
    EXPECT_EQ(changed.conversation.size(), 1U)
        << "the caution confirmed in the first pass is not asked in the second";
    // Another user by the second pass (the client set PAM_USER after the
    // first answer) confirmed nothing: the caution is asked again.
    HostCall switched = password;
    switched.args.insert(switched.args.end(),
                         {"--user-after-prompt", "a_user_name_of_thirty_two_chars_"});
    const auto other_user = run(switched);
    expect_granted(other_user, "chauthtok for a user set after the first answer");
    EXPECT_EQ(other_user.conversation.size(), 2U) << "each user confirms for themselves";
}

// A confirmation counts for the later calls of the use it was given in
// (authenticate, account, the password's two passes, open and close a
// session, in that order); a call that does not come later begins a new
// use and asks again, whichever groups list the module.
TEST_F(ThroughLibpamTest, ACautionIsAskedOncePerUse)
{
    const std::string listed = " required " + module_path() + " " + local_;
    const std::vector<std::string> everywhere = {"auth" + listed, "account" + listed,
                                                 "session" + listed, "password" + listed};
    const std::vector<std::string> account_only = {"auth required pam_permit.so",
                                                   "account" + listed};
    const std::vector<std::string> session_only = {"session" + listed};
    struct Case {
        const std::vector<std::string> *service;
        const char *calls;
        std::size_t asked;
    };
    const Case cases[] = {
        {&everywhere, "authenticate,acct_mgmt,chauthtok,open_session,close_session", 1},
        {&everywhere, "authenticate,acct_mgmt,authenticate,acct_mgmt", 2},
        {&everywhere, "authenticate,acct_mgmt,acct_mgmt", 2},
        {&everywhere, "open_session,close_session,chauthtok", 2},
        {&everywhere, "chauthtok,chauthtok", 2},
        {&account_only, "acct_mgmt,acct_mgmt,acct_mgmt", 3},
        {&account_only, "acct_mgmt,authenticate,acct_mgmt", 2},
        {&session_only, "open_session,close_session", 1},
        {&session_only, "open_session,close_session,open_session,close_session", 2},
        {&session_only, "close_session,open_session", 2},
    };
    for (const Case &c : cases) {
        sandbox_.service("tervan", *c.service);
        HostCall call = answering(answering(answering(as("bob"), "y"), "y"), "y");
        call.args.insert(call.args.end(), {"--call", c.calls});
        const auto uses = run(call);
        const std::string what = std::string(c.calls) + " under " + c.service->back();
        expect_granted(uses, what);
        EXPECT_EQ(uses.conversation.size(), c.asked) << what << "\n" << uses.out;
    }

    sandbox_.service("tervan", account_only);
    HostCall declined = answering(answering(as("bob"), "y"), "n");
    declined.args.insert(declined.args.end(), {"--call", "acct_mgmt,acct_mgmt"});
    expect_process_ended(run(declined), "the second account call declined");
}

// A confirmation is kept for its table's row: a second table's caution for
// the same program on the same line is another caution, and asked.
TEST_F(ThroughLibpamTest, AnotherTablesCautionIsAskedToo)
{
    const std::string row = "monitor\tPROMPTGROUPS=engineers\n";
    const std::string first = sandbox_.write("first.tab", row).string();
    const std::string second = sandbox_.write("second.tab", row).string();
    sandbox_.service("tervan", {"auth required " + module_path() + " " + first,
                                "account required " + module_path() + " " + second});
    HostCall both = answering(answering(as("bob"), "y"), "y");
    both.args.insert(both.args.end(), {"--call", "authenticate,acct_mgmt"});
    const auto asked = run(both);
    expect_granted(asked, "each table's caution confirmed");
    EXPECT_EQ(asked.conversation.size(), 2U) << asked.out;
    sandbox_.service("tervan", {"auth required " + module_path() + " " + first,
                                "account required " + module_path() + " " + first});
    const auto once = run(both);
    expect_granted(once, "one table's caution, confirmed");
    EXPECT_EQ(once.conversation.size(), 1U) << "the same row's caution, kept";

    // The row moved from line 1 to line 12 while the first call read the
    // table: another row's caution, asked again.
    std::string notes;
    for (int line = 1; line <= 11; ++line)
        notes += "# note\n";
    const std::string moved = sandbox_.write("moved.tab", notes + row).string();
    HostCall moving = both;
    moving.preload = {TERVAN_READ_FAULT_PATH};
    moving.env["TERVAN_FAULT_FILE"] = first;
    moving.env["TERVAN_FAULT_RUN_ONCE"] =
        "cp " + moved + " " + first + ".new && mv " + first + ".new " + first;
    const auto again = run(moving);
    expect_granted(again, "both rows' cautions confirmed");
    EXPECT_EQ(again.conversation.size(), 2U) << "the row at line 12 is not the one at line 1";
}

TEST_F(ThroughLibpamTest, SetcredIgnoresTheTables)
{
    for (const char *user : {"alice", "carol"}) {
        HostCall call = as(user);
        call.env["TERVAN_LDAP_DEBUG"] = "1";
        call.args.insert(call.args.end(), {"--call", "setcred"});
        const auto ignored = run(call);
        EXPECT_EQ(ignored.exit_status, 0);
        // libpam turns a stack in which every module ignores the call into this.
        EXPECT_EQ(ignored.result, PAM_PERM_DENIED) << user;
        EXPECT_EQ(ignored.err, "") << "setcred must not read a table";
    }
}

// The pauses, seen through the sleep probe rather than timed: one 50 ms sleep
// before a refusal, none for a user without a passwd entry or a grant, 0.5 s
// before a declined caution ends the process, with "Exiting." already written.
TEST_F(ThroughLibpamTest, PausesAreExactlyTheDesignedOnes)
{
    const auto probed = [](HostCall call) {
        call.preload = {TERVAN_SLEEP_PROBE_PATH};
        return call;
    };
    using Sleeps = std::vector<long long>;
    const auto refused = run(probed(as("carol")));
    expect_refused(refused, "no listed group");
    EXPECT_EQ(refused.sleeps_ns, Sleeps{kRefusalPauseNs});

    const auto no_passwd = run(probed(as("nobody")));
    expect_refused(no_passwd, "no passwd entry", false);
    EXPECT_EQ(no_passwd.sleeps_ns, Sleeps{}) << "refused at once";

    EXPECT_EQ(run(probed(as("alice"))).sleeps_ns, Sleeps{}) << "a grant does not pause";

    const auto declined = run(probed(answering(as("bob"), "n")));
    expect_process_ended(declined, "declined");
    // The exit pause, once; beside it only the watchdog's wait of 5 s, which
    // begins at the answer, in a thread of its own.
    const auto pause =
        std::find(declined.sleeps_ns.begin(), declined.sleeps_ns.end(), kExitPauseNs);
    ASSERT_NE(pause, declined.sleeps_ns.end()) << "no exit pause";
    for (const long long slept : declined.sleeps_ns)
        EXPECT_TRUE(slept == kExitPauseNs || slept == kDeclineDeadlineNs) << slept;
    EXPECT_EQ(std::count(declined.sleeps_ns.begin(), declined.sleeps_ns.end(), kExitPauseNs), 1);
    EXPECT_LE(declined.sleeps_ns.size(), 2U);
    EXPECT_EQ(
        declined.stdout_at_sleep[static_cast<std::size_t>(pause - declined.sleeps_ns.begin())],
        static_cast<long long>(declined.out.size()))
        << "\"Exiting.\" must be flushed before the pause";
}

TEST_F(ThroughLibpamTest, ADeclineEndsWithStatusSevenEvenOnABrokenPipe)
{
    HostCall call = answering(as("bob"), "n");
    call.args.push_back("--quiet"); // only the module writes to standard output
    call.standard_output = tervanauth::testing::StandardOutput::BrokenPipe;
    const auto declined = run(call);
    EXPECT_EQ(declined.exit_status, 7) << "not a death by SIGPIPE\n" << declined.err;
}

// An application with an input thread blocked in fgets(stdin) holds stdin's
// lock for as long as it waits: the decline must end the process all the same.
TEST_F(ThroughLibpamTest, ADeclineEndsTheProcessWhileAnotherThreadWaitsOnStandardInput)
{
    HostCall call = answering(as("bob"), "n");
    call.args.push_back("--stdin-reader");
    const auto declined = run(call);
    ASSERT_FALSE(declined.timed_out) << "the decline hung";
    EXPECT_EQ(declined.exit_status, 7) << declined.err;
    EXPECT_NE(declined.out.find("Exiting.\n"), std::string::npos) << declined.out;
}

// A thread stopped while it holds stdout's lock (in the middle of a printf)
// must not keep the decline from ending the process: the flush of standard
// output is skipped then.
TEST_F(ThroughLibpamTest, ADeclineEndsTheProcessWhileAnotherThreadHoldsStandardOutput)
{
    HostCall call = answering(as("bob"), "n");
    call.args.insert(call.args.end(), {"--quiet", "--stdout-holder"});
    const auto declined = run(call);
    ASSERT_FALSE(declined.timed_out) << "the decline hung";
    EXPECT_EQ(declined.exit_status, 7) << declined.err;
    EXPECT_NE(declined.out.find("Exiting.\n"), std::string::npos) << declined.out;
}

// The end of a declined caution does not depend on the process letting it
// end: a standard output that blocks, no thread to be had (a thread limit,
// a cgroup at pids.max), with or without an input thread holding stdin's
// lock (glibc 2.41, Debian 13, waits for it in exit). Each ends with 7, and
// no thread of the host goes on: the process is gone.
TEST_F(ThroughLibpamTest, ADeclineEndsTheProcessWhateverItsStreamsAndThreads)
{
    using tervanauth::testing::StandardOutput;
    struct Case {
        const char *what;
        StandardOutput standard_output;
        std::vector<std::string> host_options;
        const char *threads_allowed; // null: pthread_create is not faulted
    };
    const std::vector<Case> cases = {
        {"48 KB buffered for a 4 KiB pipe nobody reads",
         StandardOutput::UndrainedPipe,
         {"--quiet", "--stdout-backlog", "49152"},
         nullptr},
        {"\"Exiting.\" into a full pipe nobody reads",
         StandardOutput::UndrainedPipe,
         {"--quiet", "--stdout-backlog", "4096"},
         nullptr},
        {"no thread to be had", StandardOutput::File, {}, "0"},
        {"no thread, an input thread in fgets", StandardOutput::File, {"--stdin-reader"}, "1"},
        {"no thread, a full pipe",
         StandardOutput::UndrainedPipe,
         {"--quiet", "--stdout-backlog", "49152"},
         "0"},
    };
    // Under valgrind the process's end runs glibc's __libc_freeres, which
    // flushes stdout into the full pipe and waits there: valgrind's own end,
    // after the module's _exit.
    const bool wrapped = std::getenv("TERVAN_TEST_WRAPPER") != nullptr;
    for (const Case &c : cases) {
        if (wrapped && c.standard_output == StandardOutput::UndrainedPipe)
            continue;
        HostCall call = answering(as("bob"), "n");
        call.args.insert(call.args.end(), c.host_options.begin(), c.host_options.end());
        call.standard_output = c.standard_output;
        if (c.threads_allowed != nullptr) {
            call.preload = {TERVAN_THREAD_FAULT_PATH};
            call.env["TERVAN_THREADS_ALLOWED"] = c.threads_allowed;
        }
        const auto declined = run(call);
        EXPECT_FALSE(declined.timed_out) << c.what << ": the decline hung";
        EXPECT_EQ(declined.exit_status, 7) << c.what << "\n" << declined.err;
        if (c.standard_output == StandardOutput::File) {
            EXPECT_NE(declined.out.find("Exiting.\n"), std::string::npos) << c.what;
        }
    }
}

// Exit handlers get what is left of 5 s after the answer: one that takes 3 s
// finishes; one that takes longer is cut at the deadline, with a word on
// standard error, and the status is 7 either way.
TEST_F(ThroughLibpamTest, ExitHandlersHaveFiveSecondsAfterTheAnswer)
{
    HostCall slow = answering(as("bob"), "n");
    slow.args.insert(slow.args.end(), {"--slow-exit-handler", "3000"});
    const auto finished = run(slow);
    expect_process_ended(finished, "an exit handler of 3 s");
    EXPECT_NE(finished.err.find("exit_handler_done: 1"), std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find("did not end"), std::string::npos) << finished.err;

    HostCall endless = answering(as("bob"), "n");
    endless.args.insert(endless.args.end(), {"--slow-exit-handler", "30000"});
    const auto cut = run(endless);
    expect_process_ended(cut, "an exit handler of 30 s");
    EXPECT_EQ(cut.err.find("exit_handler_done"), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("pam_tervanauth: the application did not end within 5 s of the "
                           "declined caution: ending it now, with status 7\n"),
              std::string::npos)
        << cut.err;

    // An exit that meets a thread holding the allocator's lock: the end
    // must not need the allocator (every thread shares the one arena).
    if (std::getenv("TERVAN_TEST_WRAPPER") != nullptr)
        return; // valgrind's allocator is not glibc's
    HostCall held = answering(as("bob"), "n");
    held.args.push_back("--allocator-held-at-exit");
    held.env["GLIBC_TUNABLES"] = "glibc.malloc.arena_max=1";
    const auto stuck = run(held);
    EXPECT_FALSE(stuck.timed_out) << "the end waited for the allocator";
    expect_process_ended(stuck, "an exit with the allocator's lock held");
    EXPECT_NE(stuck.out.find("allocator_held: 1"), std::string::npos) << stuck.out;
}

// Run from the sandbox, where each relative path names a table that grants.
TEST_F(ThroughLibpamTest, RelativeTablePathsRefuse)
{
    std::filesystem::create_directory(sandbox_.root() / "tervan");
    std::filesystem::copy_file(local_, sandbox_.root() / "tervan" / "local.tab");
    HostCall alice = as("alice");
    alice.working_directory = sandbox_.root().string();
    for (const std::string &arguments :
         {std::string("local.tab"), "tervan/local.tab " + remote_, "./local.tab " + local_}) {
        use_arguments(arguments);
        expect_refused(run(alice), arguments);
    }
    use_arguments(local_);
    expect_granted(run(alice), "the same table by its absolute path");
}

// A FIFO whose writer has already written a granting row still refuses: only
// a regular file is a table.
TEST_F(ThroughLibpamTest, AFifoWithARowWaitingIsNoTable)
{
    const auto fifo = sandbox_.root() / "fifo.tab";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC); // opens without a reader
    ASSERT_GE(writer, 0);
    const std::string row = "monitor\tNOPROMPTGROUPS=users\n";
    ASSERT_EQ(::write(writer, row.data(), row.size()), static_cast<ssize_t>(row.size()));
    use_arguments(fifo.string());
    expect_refused(run(as("carol")), "a FIFO holding a row for carol");
    ::close(writer);
}

// Faults in reading the table: a read error part way, a table that keeps
// growing while it is read, and rows too long to keep.
TEST_F(ThroughLibpamTest, ATableReadOnlyInPartGrantsNothing)
{
    const std::string cut_row = "monitor\tNOPROMPTGROUPS=1001";
    const auto table = sandbox_.write("cut.tab", cut_row + "0,wheel\n");
    use_arguments(table.string());
    // alice's own group is gid 1001; the whole row names gid 10010.
    expect_refused(run(as("alice")), "the whole row");

    HostCall faulty = as("alice");
    faulty.preload = {TERVAN_READ_FAULT_PATH};
    faulty.env = {{"TERVAN_FAULT_FILE", table.string()},
                  {"TERVAN_FAULT_READ_LIMIT", std::to_string(cut_row.size())}};
    faulty.env["TERVAN_LDAP_DEBUG"] = "";
    const auto cut = run(faulty);
    expect_refused(cut, "EIO after the cut row");
    // Refused for the read error, not for a row it did not find.
    EXPECT_NE(cut.err.find("DEBUG: [monitor] refused: table read error: Input/output error\n"),
              std::string::npos)
        << cut.err;
    faulty.env.erase("TERVAN_LDAP_DEBUG");
    faulty.env["TERVAN_FAULT_READ_LIMIT"] = "100000";
    expect_refused(run(faulty), "the probe itself passes the whole row");
}

TEST_F(ThroughLibpamTest, ATableIsReadNoFurtherThanItsSizeWhenOpened)
{
    const auto table = sandbox_.write("growing.tab", "alpha\tNOPROMPTGROUPS=users\n");
    use_arguments(table.string());
    HostCall growing = as("carol");
    growing.preload = {TERVAN_READ_FAULT_PATH};
    growing.env = {{"TERVAN_FAULT_FILE", table.string()},
                   {"TERVAN_FAULT_APPEND", "monitor\tNOPROMPTGROUPS=users\n"}};
    const auto refused = run(growing);
    EXPECT_FALSE(refused.timed_out);
    expect_refused(refused, "a row appended while the table is read");
}

// The heap a long line costs is measured with the allocation probe among the
// fault tests.
TEST_F(ThroughLibpamTest, ARowHasALimitAndLongerLinesAreSkipped)
{
    const std::string long_comment = "#" + std::string(4 * 1024 * 1024, '#') + "\n";
    use_arguments(sandbox_.write("long.tab", long_comment + sandbox_.read("local.tab")).string());
    expect_granted(run(as("alice")), "after a 4 MiB comment");

    // The row itself is longer than the longest line read whole.
    const std::string long_row = "monitor\tNOPROMPTGROUPS=operators,users," +
                                 std::string(tervanauth::kLongestLine, 'g') + "\n";
    use_arguments(sandbox_.write("row.tab", long_row).string());
    expect_refused(run(as("alice")), "a row longer than the limit");
}

TEST_F(ThroughLibpamTest, AMemberOnlyTheGroupListReportsIsGranted)
{
    HostCall frank = as("frank", "watch");
    frank.env = {{"NSS_WRAPPER_MODULE_SO_PATH", TERVAN_NSS_GROUPLIST_PATH},
                 {"NSS_WRAPPER_MODULE_FN_PREFIX", "grouplist"}};
    expect_granted(run(frank), "listonly through getgrouplist");
    expect_refused(run(as("frank", "watch")), "without the name service that lists him");
}

} // namespace
