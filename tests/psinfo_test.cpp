/*
 * Checks how a process is described and named from its id, and which source the module takes its
 * own host's name from. Other processes are stood in for by shell children with a chosen argv[0],
 * held stopped while their names are read; an id no process can have covers the missing case.
 * Tests on the calling process expect this program to be run as unit_tests, so renaming it breaks
 * them. Buffers are mostly filled with a known byte first, to tell what a call wrote from what it
 * left alone.
 */
#include "argv_zero.h"
#include "program_name.h"
#include "psinfo.h"

#include "temp_directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The child shells are given the test's own
// environment through it.
extern char **environ;

namespace
{

using tervanauth::get_program_name;
using tervanauth::qnx_psinfo;

// A stopped child whose argv[0] is chosen by the test, killed on destruction.
class ChildWithArgv0
{
  public:
    explicit ChildWithArgv0(const std::string &argv0)
    {
        // posix_spawn takes pointers to non-const characters, hence the local copies. The program
        // run is /bin/sh whatever argv[0] says.
        std::string name = argv0;
        // The shell stops itself, so it neither ends nor runs another program while the test reads
        // its argv[0].
        std::string script = "kill -STOP $$";
        std::string dash_c = "-c";
        char *argv[] = {name.data(), dash_c.data(), script.data(), nullptr};
        // On failure pid_ may hold anything, so it is set back to the value that means no child.
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        int status = 0;
        if (pid_ > 0)
            waitpid(pid_, &status, WUNTRACED);
    }
    // A copy would kill and reap the same pid a second time, when it might belong to another
    // process.
    ChildWithArgv0(const ChildWithArgv0 &) = delete;
    ChildWithArgv0 &operator=(const ChildWithArgv0 &) = delete;
    ~ChildWithArgv0()
    {
        // The guard matters: kill with -1 would signal every process the user may signal. SIGKILL
        // ends a stopped child too, and the wait after it leaves no zombie.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

struct NameCase {
    std::string argv0;
    std::string expected;
};

// Cut to 40 characters, as one case is over 5000 long.
void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.argv0.substr(0, 40);
}

class ProgramNameTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(ProgramNameTest, KeepsTheLastPathComponentOfArgv0)
{
    const ChildWithArgv0 child(GetParam().argv0);
    ASSERT_GT(child.pid(), 0);
    char name[80];
    // The terminator must come from the call: "bin/" expects an empty name, which a zeroed buffer
    // would show even if nothing were written.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(get_program_name(child.pid(), name, sizeof name), child.pid());
    EXPECT_EQ(std::string(name), GetParam().expected);
}

// The 80-byte buffer leaves 79 characters, taken from the front of the last component. In the case
// with 250 x's, "monitor" starts at byte 252, so a read of 256 bytes would end in "moni".
INSTANTIATE_TEST_SUITE_P(
    Argv0, ProgramNameTest,
    testing::Values(NameCase{"/opt/suite/bin/monitor", "monitor"}, NameCase{"monitor", "monitor"},
                    NameCase{"-monitor", "-monitor"}, NameCase{"bin/", ""},
                    NameCase{std::string(120, 'm'), std::string(79, 'm')},
                    // argv[0] is read whole, not from its first 256 bytes
                    NameCase{"/" + std::string(250, 'x') + "/monitor", "monitor"},
                    NameCase{"/opt/" + std::string(300, 'd') + "/x", "x"},
                    NameCase{"/opt/" + std::string(5000, 'd'), std::string(79, 'd')}));

TEST(ProgramNameTest, NamesTheCallingProcess)
{
    char name[80];
    // Id 0 stands for the caller, and the result is the real pid, not 0.
    EXPECT_EQ(get_program_name(0, name, sizeof name), getpid());
    EXPECT_STREQ(name, "unit_tests");
    // An EINTR the host's errno still holds from an earlier call is no
    // interrupted read of this one.
    errno = EINTR;
    tervanauth::name_from_command_line(0, name, sizeof name);
    EXPECT_STREQ(name, "unit_tests");
}

TEST(ProgramNameTest, SmallCapacities)
{
    char name[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(get_program_name(0, name, 0), -1);
    EXPECT_EQ(get_program_name(0, name, -5), -1);
    EXPECT_EQ(name[0], 'x') << "a capacity below 1 must write nothing";
    // One byte holds just the terminator, yet the call still succeeds with the pid; four bytes
    // hold "uni" and the terminator.
    EXPECT_EQ(get_program_name(0, name, 1), getpid());
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(get_program_name(0, name, 4), getpid());
    EXPECT_STREQ(name, "uni");
}

// A last component of exactly the capacity, one more and one less: the name
// is cut to capacity - 1 bytes and nothing is written past the buffer.
TEST(ProgramNameTest, ALastComponentAtTheCapacityIsCutWithinTheBuffer)
{
    constexpr std::size_t kCapacity = 8;
    for (const std::size_t size : {kCapacity - 1, kCapacity, kCapacity + 1}) {
        // One byte more than the capacity passed on, so name[8] is a guard that must keep its '#'.
        // Sizes 7, 8 and 9 all give seven p's.
        char name[kCapacity + 1];
        std::memset(name, '#', sizeof name);
        const std::string component(size, 'p');
        tervanauth::copy_last_component("/usr/bin/" + component, name, kCapacity);
        EXPECT_EQ(std::string(name), component.substr(0, kCapacity - 1)) << size;
        EXPECT_EQ(name[kCapacity], '#') << "a byte past the buffer written, size " << size;
    }
}

// How the module names its own process: the host's prog_name first, then the
// executable in secure-execution mode, else argv[0].
struct NamingCase {
    const char *what;
    // Null means the host gives no name, and the executable or argv[0] is used. An empty string
    // ends in NoName without trying either.
    const char *prog_name;
    bool secure_execution;
    std::size_t capacity;
    tervanauth::Naming naming;
    std::string name;
};

TEST(NameThisProgramTest, NamesByTheRuleOfTheMode)
{
    // Outlives the loop, because the case keeps only a pointer to its characters.
    const std::string long_name(100, 'p');
    using tervanauth::Naming;
    for (const NamingCase &c : {
             NamingCase{"the host's name", "monitor", false, 80, Naming::ProgName, "monitor"},
             NamingCase{"the host's name in secure mode too", "monitor", true, 80, Naming::ProgName,
                        "monitor"},
             NamingCase{"the host's name cut to 79", long_name.c_str(), false, 80, Naming::ProgName,
                        std::string(79, 'p')},
             NamingCase{"an empty host name is no name", "", false, 80, Naming::NoName, ""},
             NamingCase{"argv[0]", nullptr, false, 80, Naming::CommandLine, "unit_tests"},
             NamingCase{"the executable in secure mode", nullptr, true, 80, Naming::Executable,
                        "unit_tests"},
             NamingCase{"a small capacity cuts", nullptr, false, 4, Naming::CommandLine, "uni"},
             NamingCase{"a capacity of one holds no name", "monitor", false, 1, Naming::NoName, ""},
         }) {
        char name[80];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(tervanauth::name_this_program(c.prog_name, c.secure_execution, name, c.capacity),
                  c.naming)
            << c.what;
        EXPECT_EQ(std::string(name), c.name) << c.what;
    }
    char untouched = 'x';
    EXPECT_EQ(tervanauth::name_this_program("monitor", false, &untouched, 0), Naming::NoName);
    EXPECT_EQ(untouched, 'x') << "a capacity of 0 must write nothing";
}

// /proc/self/exe names the link the program was run by: in secure-execution
// mode an executable with a second link is not named at all. A copy of this
// test program, with a second link, runs the check in a process of its own:
// linking this very executable would make the other naming tests, running
// beside it, see two links too.
TEST(NameThisProgramTest, AnExecutableWithASecondLinkIsNotNamedInSecureMode)
{
    // The marker is set only in the copy started below. The copy makes its checks and returns
    // before the spawning part, or it would start copies of itself without end.
    if (std::getenv("TERVAN_LINKED_COPY") != nullptr) {
        char name[80];
        const auto secure = tervanauth::name_this_program(nullptr, true, name, sizeof name);
        const auto plain = tervanauth::name_this_program(nullptr, false, name, sizeof name);
        EXPECT_EQ(secure, tervanauth::Naming::LinkedExecutable);
        EXPECT_EQ(plain, tervanauth::Naming::CommandLine)
            << "argv[0] names an ordinary host as before";
        return;
    }
    const tervanauth::testing::TempDirectory directory("tervanlink");
    const auto copy = directory.path() / "unit_tests";
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // Both names lie in one directory, since a hard link can't cross file systems.
    std::filesystem::create_hard_link(copy, directory.path() / "second-link");
    // Must follow any renaming of this test: a filter that matches nothing leaves the copy with no
    // check to run.
    const std::string filter =
        "--gtest_filter=NameThisProgramTest.AnExecutableWithASecondLinkIsNotNamedInSecureMode";
    char *argv[] = {const_cast<char *>(copy.c_str()), const_cast<char *>(filter.c_str()), nullptr};
    char marker[] = "TERVAN_LINKED_COPY=1";
    // The copy's whole environment is the marker, so no settings for the test runner are passed on
    // from this process.
    char *env[] = {marker, nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, copy.c_str(), nullptr, nullptr, argv, env), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The copy exits with 0 only if its own expectations held; death by a signal counts as failure
    // too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the linked copy's check failed (its output is above)";
}

TEST(PsinfoTest, AProcessWithoutProcEntrySucceedsWithEmptyName)
{
    _psinfo info;
    // The pattern shows that flags and remote_nid are really written here, as 0 and 1, even though
    // no such process exists.
    std::memset(&info, 0x55, sizeof info);
    const pid_t missing = INT_MAX; // above any pid_max the kernel allows
    EXPECT_EQ(qnx_psinfo(0, missing, &info, 0, nullptr), missing);
    EXPECT_EQ(info.pid, missing);
    EXPECT_EQ(info.flags, 0);
    EXPECT_EQ(info.un.vproc.remote_nid, 1);
    EXPECT_EQ(info.un.proc.name[0], '\0');

    char name[80] = "x";
    EXPECT_EQ(get_program_name(missing, name, sizeof name), missing);
    EXPECT_STREQ(name, "");
}

TEST(PsinfoTest, IdMinusOneIsInvalid)
{
    _psinfo info;
    std::memset(&info, 0x55, sizeof info);
    // Cleared so that the EINVAL below can only come from this call.
    errno = 0;
    EXPECT_EQ(qnx_psinfo(0, -1, &info, 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(info.pid, -1);
    EXPECT_EQ(info.un.proc.name[0], '\0');
    // Four bytes of the 0x55 fill, read as one int. Unlike for a missing process, only pid and the
    // empty name are set.
    EXPECT_EQ(info.flags, 0x55555555) << "flags must not be written";
    EXPECT_EQ(info.un.vproc.remote_nid, 0x55555555) << "remote_nid must not be written";

    char name[80] = "x";
    EXPECT_EQ(get_program_name(-1, name, sizeof name), -1);
    EXPECT_STREQ(name, "");
}

TEST(PsinfoTest, DescribesTheCallingProcess)
{
    _psinfo info{};
    EXPECT_EQ(qnx_psinfo(0, 0, &info, 0, nullptr), getpid());
    EXPECT_EQ(info.pid, getpid());
    // Searches within the name, so a leading path would pass as well.
    EXPECT_NE(std::strstr(info.un.proc.name, "unit_tests"), nullptr);
}

// GoogleTest runs suites whose names end in DeathTest first, before other tests can start threads;
// each statement below dies in a child process.
TEST(PsinfoDeathTest, ContractViolationsAbortWithAMessage)
{
    _psinfo info{};
    _seginfo segment{};
    EXPECT_DEATH(qnx_psinfo(5, 0, &info, 0, nullptr),
                 "^QNX_PSINFO:invalid arguments : proc_pid must be 0,  sent : 5\n");
    // Both arguments are wrong here, and the message is about the segment: that check comes before
    // the one of proc_pid.
    EXPECT_DEATH(qnx_psinfo(5, 0, &info, 1, nullptr),
                 "^QNX_PSINFO:invalid arguments : segindex=1 segdata=0x\\(nil\\)\n");
    // The doubled 0x is expected: one belongs to the message, the other comes with the printed
    // pointer. A null pointer prints as (nil), as above.
    EXPECT_DEATH(qnx_psinfo(0, 0, &info, 0, &segment),
                 "^QNX_PSINFO:invalid arguments : segindex=0 segdata=0x0x[0-9a-f]+\n");
}

} // namespace
