// Remote logins: the session named by a cgroup file, logind's record of it,
// and which signal decides in which kind of host.
#include "remote_login.h"

#include "temp_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace
{

using tervanauth::LoginSignal;
using tervanauth::SessionRemote;

// googletest builds a new fixture object for each test, so each one starts with its own temporary
// directory and cannot see files another test wrote. The functions under test take their paths as
// arguments, which is how these files take the place of the system's.
class RemoteLoginTest : public testing::Test
{
  protected:
    // An existing file of that name is truncated, so the loops below can write "cgroup" or "977"
    // once per row and each row sees only its own text. The result is a temporary string: callers
    // use its c_str() within the same full expression, while it still lives.
    std::string write(const std::string &name, const std::string &text) const
    {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }

    const tervanauth::testing::TempDirectory temp_{"tervanlogin"};
    // Initialised from temp_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const std::filesystem::path &dir_ = temp_.path();
};

// One row: the whole text of a cgroup file and the session id it should give. The text is a
// std::string because most rows are put together from pieces, and `what` labels the row when an
// expectation fails.
struct CgroupCase {
    const char *what;
    std::string cgroup;
    const char *session; // null: none known
};

// Each row is written to a file and read back through logind_session, with a mode function that
// answers Hybrid throughout. A row whose two lines disagree is therefore settled by its 0:: line;
// the other modes have a test of their own below.
TEST_F(RemoteLoginTest, TheSessionOfTheSystemdCgroup)
{
    // The path of a login as systemd lays it out: the slice of user 1003, then the scope of
    // session 977. Rows built on it expect "977" unless another controller's line carries it.
    const std::string scope = "/user.slice/user-1003.slice/session-977.scope";
    for (const CgroupCase &c : {
             // A line reads hierarchy:controllers:path. The unified hierarchy is number 0 with no
             // controllers, hence "0::"; a v1 line names its controllers, and systemd's own
             // hierarchy appears among them as name=systemd.
             CgroupCase{"unified", "0::" + scope + "\n", "977"},
             CgroupCase{"legacy", "1:name=systemd:" + scope + "\n2:cpu:/\n", "977"},
             CgroupCase{"name=systemd after another controller of its hierarchy",
                        "1:cpu,name=systemd:" + scope + "\n", "977"},
             CgroupCase{"... or between two", "1:cpu,name=systemd,net_cls:" + scope + "\n", "977"},
             CgroupCase{"hybrid, agreeing", "9:name=systemd:" + scope + "\n0::" + scope + "\n",
                        "977"},
             CgroupCase{"a session on the 0:: line only: hybrid reads that one",
                        "9:name=systemd:/\n0::" + scope + "\n", "977"},
             CgroupCase{"moved within its own name=systemd subtree",
                        "9:name=systemd:/user.slice/user-1003.slice/user@1003.service/x\n0::" +
                            scope + "\n",
                        "977"},
             CgroupCase{"the user's own service manager",
                        "0::/user.slice/user-1003.slice/user@1003.service/app.slice/run-1.scope\n",
                        nullptr},
             CgroupCase{"a process below the scope", "0::" + scope + "/app.service\n", "977"},
             CgroupCase{"no session", "0::/system.slice/sshd.service\n", nullptr},
             CgroupCase{"the root", "0::/\n", nullptr},
             CgroupCase{"a user slice without a session",
                        "0::/user.slice/user-1003.slice/user@1003.service\n", nullptr},
             CgroupCase{"not a scope", "0::/user.slice/user-1003.slice/session-977.slice\n",
                        nullptr},
             CgroupCase{"a session's unit that is not a scope",
                        "0::/user.slice/user-1003.slice/session-977.mount\n", nullptr},
             CgroupCase{"a scope that is not a session's",
                        "0::/user.slice/user-1003.slice/init.scope\n", nullptr},
             CgroupCase{"an id that is not letters and digits",
                        "0::/user.slice/user-1003.slice/session-9_7.scope\n", nullptr},
             CgroupCase{"a display manager's id, letters of both cases",
                        "0::/user.slice/user-1003.slice/session-c1Za.scope\n", "c1Za"},
             CgroupCase{"an id with the characters just past each range",
                        "0::/user.slice/user-1003.slice/session-0:.scope\n", nullptr},
             CgroupCase{"... '@'", "0::/session-A@.scope\n", nullptr},
             CgroupCase{"... '['", "0::/session-Z[.scope\n", nullptr},
             CgroupCase{"... '`'", "0::/session-a`.scope\n", nullptr},
             CgroupCase{"... '{'", "0::/session-z{.scope\n", nullptr},
             CgroupCase{"... '/' before the digits", "0::/session-0/.scope\n", nullptr},
             CgroupCase{"an id too long",
                        "0::/user.slice/user-1003.slice/session-" + std::string(40, '7') +
                            ".scope\n",
                        nullptr},
             CgroupCase{"slices skipped whatever their names, as libsystemd does",
                        "0::/user.slice/user-x.slice/session-977.scope\n", "977"},
             CgroupCase{"a session scope at the top", "0::/session-977.scope\n", "977"},
             CgroupCase{"another controller's path", "3:cpu:" + scope + "\n", nullptr},
             CgroupCase{"an empty file", "", nullptr},
         }) {
        // A new zeroed array for each row, so an id found for one row cannot make a later one
        // pass.
        tervanauth::SessionId session{};
        const bool known = tervanauth::logind_session(
            session, [] { return tervanauth::CgroupMode::Hybrid; },
            write("cgroup", c.cgroup).c_str());
        // Checks both directions: a session that should be found and is not, and one that should
        // be refused and is found.
        EXPECT_EQ(known, c.session != nullptr) << c.what;
        // A null expectation cannot be compared as text, and a disagreement about `known` is
        // already reported by the line before.
        if (known && c.session != nullptr) {
            EXPECT_STREQ(session.data(), c.session) << c.what;
        }
    }
    tervanauth::SessionId session{};
    // A path that cannot be opened gives false rather than an error of its own.
    EXPECT_FALSE(tervanauth::logind_session(session, tervanauth::system_cgroup_mode,
                                            (dir_ / "missing").c_str()));
    // The id is written whole and ended, whatever the array held; a failure
    // leaves it empty. A unified line alone needs no mode to be read.
    session.fill('x');
    // The mode function answers NotKnown on purpose: with a single 0:: line there is nothing for
    // the mode to settle, so the id must still come out.
    EXPECT_TRUE(tervanauth::logind_session(
        session, [] { return tervanauth::CgroupMode::NotKnown; },
        write("cgroup", "0::/user.slice/user-1003.slice/session-977.scope\n").c_str()));
    // With the array full of 'x', a missing terminator would show here as "977xxx..." instead of
    // "977".
    EXPECT_STREQ(session.data(), "977");
    session.fill('x');
    // Filled with 'x' again, so the empty string checked next can only come from this failing call
    // and not from the array's earlier content.
    EXPECT_FALSE(tervanauth::logind_session(session, tervanauth::system_cgroup_mode,
                                            write("cgroup", "0::/\n").c_str()));
    EXPECT_EQ(session[0], '\0');
    // Opened, but every read fails (EISDIR): no session, and no endless retry.
    EXPECT_FALSE(tervanauth::logind_session(session, tervanauth::system_cgroup_mode, dir_.c_str()));
}

// The cgroup file is read whole into 16 KiB on the stack: one that fills it
// is not the kernel's and names no session, however well its lines read.
TEST_F(RemoteLoginTest, ACgroupFileTooLongToBeTheKernelsNamesNoSession)
{
    // Kept as the last line of the padded file, 49 bytes long, so the id is found only if the
    // reader gets through everything before it.
    const std::string session_line = "0::/user.slice/user-1003.slice/session-977.scope\n";
    // Builds a file of exactly `size` bytes: a cpu line stretched with 'p', then the session line.
    // For 16383 that is 7 bytes of head, 16326 of padding, a newline and 49 bytes of session line.
    // Sizes below 57 would make the unsigned subtraction wrap.
    const auto padded_to = [&](std::size_t size) {
        const std::string head = "3:cpu:/";
        return head + std::string(size - head.size() - 1 - session_line.size(), 'p') + "\n" +
               session_line;
    };
    // The two sides of the limit: 16383 bytes leave one byte of the buffer free and are accepted,
    // while 16384 fill it and are refused, although the last line is the same valid one.
    for (const auto &[size, known] :
         {std::pair{std::size_t{16 * 1024 - 1}, true}, std::pair{std::size_t{16 * 1024}, false}}) {
        const std::string text = padded_to(size);
        ASSERT_EQ(text.size(), size);
        tervanauth::SessionId session{};
        EXPECT_EQ(tervanauth::logind_session(
                      session, [] { return tervanauth::CgroupMode::Unified; },
                      write("cgroup", text).c_str()),
                  known)
            << size << " bytes";
    }
}

// The machine's cgroup mode is the file systems mounted where systemd looks:
// cgroup2 at /sys/fs/cgroup is unified; a tmpfs there with cgroup2 at
// unified/ or systemd/ is hybrid, with systemd's own v1 hierarchy at
// systemd/ legacy; anything else is not known. Each mount table is made in
// a child's own mount namespace (root only).
TEST(CgroupModeTest, IsReadFromTheFileSystemsMountedWhereSystemdLooks)
{
    using tervanauth::CgroupMode;
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a mount namespace here";
    // One mount table to build and the mode it should be read as. A null type means that nothing
    // is mounted at that place.
    struct MountCase {
        const char *what;
        const char *root_type; // mounted at /sys/fs/cgroup
        const char *unified;   // mounted at unified/, or null
        const char *systemd;   // mounted at systemd/, or null
        CgroupMode mode;
    };
    for (const MountCase &c : {
             // The last row differs from the second only in its root, ramfs instead of tmpfs. It
             // shows that cgroup2 at unified/ counts for nothing unless the root is a tmpfs.
             MountCase{"cgroup2 at the root", "cgroup2", nullptr, nullptr, CgroupMode::Unified},
             MountCase{"cgroup2 at unified/", "tmpfs", "cgroup2", nullptr, CgroupMode::Hybrid},
             MountCase{"cgroup2 at systemd/", "tmpfs", nullptr, "cgroup2", CgroupMode::Hybrid},
             MountCase{"systemd's v1 hierarchy", "tmpfs", nullptr, "cgroup", CgroupMode::Legacy},
             MountCase{"a tmpfs with nothing under it", "tmpfs", nullptr, nullptr,
                       CgroupMode::NotKnown},
             MountCase{"cgroup2 at unified/ under a root that is not a tmpfs", "ramfs", "cgroup2",
                       nullptr, CgroupMode::NotKnown},
         }) {
        // unshare changes the process that calls it, so each row gets a child. The mounts go away
        // with the child's namespace, and neither the next row nor the machine sees them.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit status alone and leaves by _exit, so it never returns
        // into googletest or runs the parent's destructors a second time. Making "/" private
        // recursively keeps its mounts from spreading back to the parent's namespace.
        if (child == 0) {
            // Exit 100 + the mode seen, or a low status for a step that failed.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(1);
            // This has to come before the mounts below it: mounted later, it would cover unified/
            // and systemd/ and hide them.
            if (::mount("none", "/sys/fs/cgroup", c.root_type, 0, nullptr) != 0)
                ::_exit(2);
            // The directories are made inside the file system just mounted at the root, so these
            // steps rely on it being one that allows mkdir, as tmpfs and ramfs do.
            for (const auto &[place, type] : {std::pair{"/sys/fs/cgroup/unified", c.unified},
                                              std::pair{"/sys/fs/cgroup/systemd", c.systemd}}) {
                if (type == nullptr)
                    continue;
                // A v1 hierarchy needs to be told what it holds: "none,name=systemd" asks for one
                // with no controllers and the name systemd. cgroup2 and the others take no such
                // options and get null.
                const bool v1 = std::string_view(type) == "cgroup";
                // A directory that is already there serves as a mount point just as well, so
                // EEXIST is not a failure.
                if ((::mkdir(place, 0755) != 0 && errno != EEXIST) ||
                    ::mount("none", place, type, 0, v1 ? "none,name=systemd" : nullptr) != 0)
                    ::_exit(3);
            }
            ::_exit(100 + static_cast<int>(tervanauth::system_cgroup_mode()));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status to decode, so the test stops here instead
        // of reading a meaningless number.
        ASSERT_TRUE(WIFEXITED(status));
        // A plain chroot (debootstrap's, where packages are built) has no
        // mount at "/" to make private, and may have no /sys: the host
        // cannot give what the test needs, which is no fault of the module.
        if (WEXITSTATUS(status) == 1)
            GTEST_SKIP() << "no private mount namespace here (\"/\" is not a mount point, as "
                            "in a plain chroot)";
        // Status 2 is excused only when the directory is absent. If it exists and the mount still
        // failed, the row falls through to the failure below.
        if (WEXITSTATUS(status) == 2 && !std::filesystem::is_directory("/sys/fs/cgroup"))
            GTEST_SKIP() << "no /sys/fs/cgroup to mount on here";
        // What is left under 100 is a setup step that failed, such as 3 for a mount at unified/ or
        // systemd/. It fails the test, but the remaining rows still run.
        if (WEXITSTATUS(status) < 100) {
            ADD_FAILURE() << c.what << ": the mounts could not be made (step "
                          << WEXITSTATUS(status) << ")";
            continue;
        }
        // Undoes the offset the child added: 101 stands for the mode whose value is 1. An exit
        // status keeps only 8 bits, so mode values have to stay below 156 for this to work.
        EXPECT_EQ(WEXITSTATUS(status) - 100, static_cast<int>(c.mode)) << c.what;
    }
}

// Where the two systemd lines name different sessions, the one libsystemd
// reads for the machine's mode decides; the mode is not asked otherwise.
TEST_F(RemoteLoginTest, TheLineLibsystemdReadsDecidesWhereTheyDiffer)
{
    using tervanauth::CgroupMode;
    // The v1 line names session 5 and the 0:: line session 977, so the id that comes back tells
    // which of the two lines was used.
    const std::string differ =
        write("differ", "9:name=systemd:/user.slice/user-1003.slice/session-5.scope\n"
                        "0::/user.slice/user-1003.slice/session-977.scope\n");
    // Both lines name session 977, so there is nothing to choose between and the mode function
    // should stay uncalled.
    const std::string agree =
        write("agree", "9:name=systemd:/user.slice/user-1003.slice/session-977.scope\n"
                       "0::/user.slice/user-1003.slice/session-977.scope\n");
    // The mode is a plain function pointer, as logind_session takes it. Lambdas convert to one
    // only while they capture nothing.
    struct ModeCase {
        CgroupMode (*mode)();
        const char *session;
    };
    for (const ModeCase &c : {
             // Unified and Hybrid follow the 0:: line to 977, Legacy follows the name=systemd line
             // to 5. With NotKnown neither line can be preferred, so no session is named rather
             // than one guessed.
             ModeCase{[] { return CgroupMode::Unified; }, "977"},
             ModeCase{[] { return CgroupMode::Hybrid; }, "977"},
             ModeCase{[] { return CgroupMode::Legacy; }, "5"},
             ModeCase{[] { return CgroupMode::NotKnown; }, nullptr},
         }) {
        tervanauth::SessionId session{};
        // The same file serves all the rows; only the mode changes, so a different answer can come
        // from nothing else.
        const bool known = tervanauth::logind_session(session, c.mode, differ.c_str());
        EXPECT_EQ(known, c.session != nullptr);
        if (known && c.session != nullptr) {
            EXPECT_STREQ(session.data(), c.session);
        }
    }
    // Static because the lambda below has to write to it without capturing it, which would stop it
    // converting to a function pointer.
    static bool mode_asked = false;
    tervanauth::SessionId session{};
    EXPECT_TRUE(tervanauth::logind_session(
        session,
        [] {
            mode_asked = true;
            return CgroupMode::NotKnown;
        },
        agree.c_str()));
    // An answer of NotKnown would not have shown whether the function was called at all; the flag
    // does.
    EXPECT_FALSE(mode_asked);
    // This machine's own mode, as libsystemd's statfs tests see it, where a
    // cgroup hierarchy is mounted (a build chroot may have none).
    if (std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers") ||
        std::filesystem::exists("/sys/fs/cgroup/systemd")) {
        EXPECT_NE(tervanauth::system_cgroup_mode(), CgroupMode::NotKnown);
    }
}

// The path is an argument, so three cases can be set up here: a directory counts as booted, while
// a missing path and a regular file do not. Mere existence is not enough.
TEST_F(RemoteLoginTest, SystemdBootedAsSdBootedTellsIt)
{
    std::filesystem::create_directory(dir_ / "system");
    EXPECT_TRUE(tervanauth::systemd_booted((dir_ / "system").c_str()));
    EXPECT_FALSE(tervanauth::systemd_booted((dir_ / "none").c_str()));
    write("file", "");
    EXPECT_FALSE(tervanauth::systemd_booted((dir_ / "file").c_str()));
}

// Leaves bytes other than NUL in the stack the next call's locals take.
[[gnu::noinline]] void fill_stack()
{
    // volatile keeps the compiler from dropping writes that nothing reads. The function must also
    // stay out of line, so that its frame is released and the next call's locals land on these
    // bytes.
    volatile char bytes[4096];
    for (auto &byte : bytes)
        byte = 'x';
}

// A record is a file named after the session id in the given directory. The test rewrites "977"
// over and over, then changes one property at a time, its owner, its size and its being a link,
// while its text still says REMOTE=1.
TEST_F(RemoteLoginTest, TheRemoteLineOfLogindsRecord)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "logind's records are root's: the test writes them as root";
    tervanauth::SessionId id{};
    // Four characters, so the terminating NUL is copied along with the three digits.
    std::copy_n("977", 4, id.begin());
    const std::string directory = dir_.string();
    using tervanauth::SessionField;
    // `field` is the record's field expected to have decided. It stays None where the record
    // settles nothing.
    struct RecordCase {
        const char *text;
        SessionRemote expected;
        SessionField field;
    };
    // The first row says REMOTE=1 and still expects Service: sshd as the service is taken ahead of
    // REMOTE. REMOTE=off has no newline, so an unended last line must be read too. sshd-not shows
    // that the service name is compared whole and not by its beginning.
    for (const RecordCase &c : {
             RecordCase{"UID=1003\nREMOTE=1\nREMOTE_HOST=192.0.2.7\nSERVICE=sshd\n",
                        SessionRemote::Remote, SessionField::Service},
             RecordCase{"REMOTE=yes\n", SessionRemote::Remote, SessionField::Remote},
             RecordCase{"REMOTE=0\nREMOTE_HOST=\nSERVICE=login\n", SessionRemote::Local,
                        SessionField::Remote},
             RecordCase{"REMOTE=off", SessionRemote::Local, SessionField::Remote},
             RecordCase{"REMOTE=maybe\n", SessionRemote::NotKnown, SessionField::None},
             // Each of parse_boolean's words, in any case.
             RecordCase{"REMOTE=Y\n", SessionRemote::Remote, SessionField::Remote},
             RecordCase{"REMOTE=true\n", SessionRemote::Remote, SessionField::Remote},
             RecordCase{"REMOTE=t\n", SessionRemote::Remote, SessionField::Remote},
             RecordCase{"REMOTE=On\n", SessionRemote::Remote, SessionField::Remote},
             RecordCase{"REMOTE=no\n", SessionRemote::Local, SessionField::Remote},
             RecordCase{"REMOTE=N\n", SessionRemote::Local, SessionField::Remote},
             RecordCase{"REMOTE=False\n", SessionRemote::Local, SessionField::Remote},
             RecordCase{"REMOTE=f\n", SessionRemote::Local, SessionField::Remote},
             RecordCase{"REMOTE=yess\n", SessionRemote::NotKnown, SessionField::None},
             RecordCase{"UID=1003\n", SessionRemote::NotKnown, SessionField::None},
             // pam_systemd writes REMOTE=0 for a peer on loopback: sshd with
             // UseDNS yes names it localhost, without it 127.0.0.1.
             RecordCase{"REMOTE=0\nREMOTE_HOST=localhost\nSERVICE=sshd\n", SessionRemote::Remote,
                        SessionField::Service},
             RecordCase{"REMOTE=0\nSERVICE=sshd\n", SessionRemote::Remote, SessionField::Service},
             RecordCase{"REMOTE=0\nREMOTE_HOST=127.0.0.1\nSERVICE=telnet\n", SessionRemote::Remote,
                        SessionField::RemoteHost},
             RecordCase{"REMOTE=0\nSERVICE=sshd-not\n", SessionRemote::Local, SessionField::Remote},
         }) {
        write("977", c.text);
        // Reset for each row, so a row that expects None cannot be answered with the field of the
        // row before.
        SessionField field = SessionField::None;
        EXPECT_EQ(tervanauth::logind_session_remote(id, directory.c_str(), &field), c.expected)
            << c.text;
        EXPECT_EQ(field, c.field) << c.text;
    }
    // The record's path ends where it ends, whatever the stack held before.
    write("977", "REMOTE=1\n");
    // The filler has to run directly before each lookup; another call in between could overwrite
    // the bytes it leaves behind. A path built without its terminator would then run on into 'x'
    // and miss the record.
    for (int round = 0; round < 3; ++round) {
        fill_stack();
        EXPECT_EQ(tervanauth::logind_session_remote(id, directory.c_str()), SessionRemote::Remote);
    }
    std::filesystem::remove(dir_ / "977");
    EXPECT_EQ(tervanauth::logind_session_remote(id, directory.c_str()), SessionRemote::NotKnown)
        << "a session without its record";
    write("977", "REMOTE=1\n");
    // The text stays REMOTE=1, which was accepted just before, so the new owner is the only
    // possible reason for the refusal.
    ASSERT_EQ(::chown((dir_ / "977").c_str(), 4001, 4001), 0);
    EXPECT_EQ(tervanauth::logind_session_remote(id, directory.c_str()), SessionRemote::NotKnown)
        << "a record that is not root's";
    // Removed rather than overwritten: truncating a file keeps its owner, and the size cases below
    // would then be refused for belonging to user 4001.
    std::filesystem::remove(dir_ / "977");
    // A record is a few hundred bytes; one over 64 KiB is not logind's.
    for (const auto &[size, expected] :
         {std::pair{std::size_t{64 * 1024}, SessionRemote::Remote},
          std::pair{std::size_t{64 * 1024 + 1}, SessionRemote::NotKnown}}) {
        std::string record = "REMOTE=1\n";
        // Each PAD line is 64 bytes. Starting from 9 bytes, 1023 of them make 65481, and the loop
        // stops with 1 to 64 bytes still to fill, so the subtraction in the next step cannot wrap.
        while (record.size() + 64 < size)
            record += "PAD=" + std::string(59, 'p') + "\n";
        // The rest, ended by a newline: 54 'p' for 65536 bytes and 55 for 65537. REMOTE=1 stands
        // at the very start in both, so only the size can tell them apart.
        record += std::string(size - record.size() - 1, 'p') + "\n";
        ASSERT_EQ(record.size(), size);
        write("977", record);
        EXPECT_EQ(tervanauth::logind_session_remote(id, directory.c_str()), expected)
            << size << " bytes";
    }
    // create_symlink fails if the name is taken, so the oversized record has to go first.
    std::filesystem::remove(dir_ / "977");
    // The link's target is a record that would be accepted under its own name: root's, short, and
    // saying REMOTE=1. Only the link itself is left to cause the refusal.
    write("real", "REMOTE=1\n");
    std::filesystem::create_symlink(dir_ / "real", dir_ / "977");
    EXPECT_EQ(tervanauth::logind_session_remote(id, directory.c_str()), SessionRemote::NotKnown)
        << "a link is not followed";
}

// One combination of signals and the decision expected from it. `client` and `connection` say
// whether SSH_CLIENT and SSH_CONNECTION are set, and `secure` marks the rows of a setuid host.
struct OriginCase {
    const char *what;
    bool secure;
    bool client;
    bool connection;
    SessionRemote session; // NotKnown: no session known
    bool remote;
    LoginSignal signal;
    const char *text;
    // Last and defaulted, so only the rows where the session and the environment contradict each
    // other have to spell it out.
    bool unknown = false; // both tables decide
};

// The signals are passed in as values, so no row depends on the environment or the login the test
// itself runs in. The rows come in two groups: in an ordinary host one remote signal is enough,
// while in a setuid host a recorded session is heard before the variables.
TEST(LoginOriginTest, WhichSignalDecides)
{
    tervanauth::SessionId id{};
    std::copy_n("7", 2, id.begin());
    const auto remote = SessionRemote::Remote;
    const auto local = SessionRemote::Local;
    const auto none = SessionRemote::NotKnown;
    for (const OriginCase &c : {
             OriginCase{"nothing", false, false, false, none, false, LoginSignal::None, "local"},
             OriginCase{"SSH_CLIENT", false, true, false, none, true, LoginSignal::SshClient,
                        "remote: SSH_CLIENT"},
             OriginCase{"SSH_CONNECTION alone", false, false, true, none, true,
                        LoginSignal::SshConnection, "remote: SSH_CONNECTION"},
             OriginCase{"a remote session alone", false, false, false, remote, true,
                        LoginSignal::LogindSession, "remote: session 7 (logind REMOTE)"},
             OriginCase{"a local session alone", false, false, false, local, false,
                        LoginSignal::LogindSession, "local: session 7 (logind REMOTE)"},
             OriginCase{"ordinary host: any signal makes it remote", false, true, false, local,
                        true, LoginSignal::SshClient, "remote: SSH_CLIENT"},
             OriginCase{"setuid: a local session against SSH_CLIENT is not known", true, true, true,
                        local, false, LoginSignal::LogindSession,
                        "unknown: local session 7, SSH_CLIENT set (both tables)", true},
             OriginCase{"setuid: a local session against SSH_CONNECTION is not known", true, false,
                        true, local, false, LoginSignal::LogindSession,
                        "unknown: local session 7, SSH_CONNECTION set (both tables)", true},
             OriginCase{"setuid: a local session and no variable is local", true, false, false,
                        local, false, LoginSignal::LogindSession,
                        "local: session 7 (logind REMOTE)"},
             OriginCase{"setuid: a remote session with SSH_CLIENT is remote", true, true, false,
                        remote, true, LoginSignal::LogindSession,
                        "remote: session 7 (logind REMOTE)"},
             OriginCase{"setuid: a remote session outweighs no variable", true, false, false,
                        remote, true, LoginSignal::LogindSession,
                        "remote: session 7 (logind REMOTE)"},
             OriginCase{"setuid without a session or logind: the environment", true, true, false,
                        none, true, LoginSignal::SshClient, "remote: SSH_CLIENT"},
         }) {
        // A row without a session passes false here although `id` still holds "7", so the id must
        // not be used unless the session is said to be known.
        const auto origin = tervanauth::login_origin(c.secure, {c.client, c.connection},
                                                     c.session != none, id, c.session);
        EXPECT_EQ(origin.remote, c.remote) << c.what;
        EXPECT_EQ(origin.signal, c.signal) << c.what;
        EXPECT_EQ(origin.unknown, c.unknown) << c.what;
        char text[128];
        // The description is checked along with the decision, so the wording and the signal it
        // names cannot drift apart unnoticed.
        tervanauth::describe_login(origin, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.what;
    }
    // The record's field that decided is named.
    const auto by_service = tervanauth::login_origin(true, {}, true, id, remote, false,
                                                     tervanauth::SessionField::Service);
    char said[64];
    tervanauth::describe_login(by_service, said, sizeof said);
    EXPECT_STREQ(said, "remote: session 7 (logind SERVICE)");
    // The same session in an ordinary host, decided by another field: the field is named in the
    // text whichever kind of host asks.
    const auto by_host = tervanauth::login_origin(false, {}, true, id, remote, false,
                                                  tervanauth::SessionField::RemoteHost);
    tervanauth::describe_login(by_host, said, sizeof said);
    EXPECT_STREQ(said, "remote: session 7 (logind REMOTE_HOST)");
    // A session logind has no record of says nothing: a setuid caller's
    // environment decides, as without a session.
    const auto unrecorded = tervanauth::login_origin(true, {true, false}, true, id, none);
    EXPECT_TRUE(unrecorded.remote);
    EXPECT_EQ(unrecorded.signal, LoginSignal::SshClient);
    // A setuid caller that logind does not place, on a machine where it places
    // every login: nothing it can set decides.
    for (const bool client : {false, true}) {
        // Runs with SSH_CLIENT unset and then set, and expects the same answer both times. The
        // final `true` says that logind places every login on this machine, which turns a missing
        // session into a reason for doubt.
        const auto unplaced =
            tervanauth::login_origin(true, {client, false}, false, id, none, true);
        EXPECT_TRUE(unplaced.unknown);
        EXPECT_EQ(unplaced.signal, LoginSignal::NoSession);
        char text[64];
        tervanauth::describe_login(unplaced, text, sizeof text);
        EXPECT_STREQ(text, "unknown: no logind session (both tables)");
    }
    // The same arguments as the unset round above except for the first, so the kind of host alone
    // makes the difference.
    EXPECT_FALSE(tervanauth::login_origin(false, {}, false, id, none, true).unknown)
        << "an ordinary host owns its environment";
    // A recorded local session settles the matter even where every login is expected to have one.
    EXPECT_FALSE(tervanauth::login_origin(true, {}, true, id, local, true).unknown);
}

} // namespace
