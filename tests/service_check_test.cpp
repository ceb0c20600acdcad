// The service-file checks by PAM's stack rules: each rule with a stack that
// breaks it and its close twin that does not.
#include "stack/module_file.h"
#include "stack/service_check.h"
#include "stack/stack_run.h"
#include "system/group_db.h"

#include "temp_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tervanauth::admin::check_service;
using tervanauth::admin::Finding;
using tervanauth::admin::Libpam;
using tervanauth::admin::LibpamRelease;

// A module as the loader takes it: a shared object of this machine with
// every group's function (its text, so that each test writes a copy).
std::string file_text(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
const std::string kSharedObject = file_text(TERVAN_TEST_MODULE_PATH);

class ServiceStackTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Readable by others, as /etc/pam.d is.
        std::filesystem::permissions(
            dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
        for (const char *module : {"pam_tervanauth.so", "pam_permit.so", "pam_deny.so",
                                   "pam_unix.so", "pam_env.so", "pam_rootok.so", "pam_sss.so"})
            write(module, kSharedObject);
        ::mkfifo((dir_ / "pam_fifo.so").c_str(), 0644);
        write("t.tab", "monitor\tNOPROMPTGROUPS=operators\n");
        module_ = (dir_ / "pam_tervanauth.so").string() + " " + (dir_ / "t.tab").string();
    }

    void write(const std::string &name, const std::string &text) const
    {
        std::ofstream(dir_ / name) << text;
    }

    // libpam as the tests' directory stands in for its places: modules,
    // includes and services all there, nothing in the vendor directory.
    Libpam libpam(LibpamRelease release = LibpamRelease::V1_5) const
    {
        Libpam libpam;
        libpam.release = release;
        libpam.module_dir = dir_.string();
        libpam.owner = ::geteuid(); // the test's own files
        libpam.isa_dir = (dir_ / "isa").string();
        libpam.include_dir = dir_.string();
        libpam.vendor_dir = (dir_ / "vendor").string();
        libpam.nsswitch = (dir_ / "nsswitch.conf").string();
        return libpam;
    }

    // The codes of the errors for service `text`, with "FILE:LINE " before
    // each when it is not the service's own.
    std::vector<std::string> errors_of(const std::string &text,
                                       LibpamRelease release = LibpamRelease::V1_5) const
    {
        write("svc", text);
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam(release)).findings)
            if (finding.severity == tervanauth::admin::Severity::Error)
                codes.push_back((file == (dir_ / "svc").string()
                                     ? std::string()
                                     : std::filesystem::path(file).filename().string() + ":" +
                                           std::to_string(finding.line) + " ") +
                                finding.code);
        return codes;
    }

    // Every finding for the service file `service` of the test's directory,
    // as "FILE:LINE CODE" (the file's name alone).
    std::vector<std::string> placed_findings(const std::string &service,
                                             LibpamRelease release = LibpamRelease::V1_5) const
    {
        std::vector<std::string> said;
        for (const auto &[file, finding] :
             check_service((dir_ / service).string(), libpam(release)).findings)
            said.push_back(std::filesystem::path(file).filename().string() + ":" +
                           std::to_string(finding.line) + " " + finding.code);
        return said;
    }

    const tervanauth::testing::TempDirectory temp_{"tervanpam"};
    const std::filesystem::path &dir_ = temp_.path();
    std::string module_; // the module's path and its table, for a service line
};

// Whoever can change a file of the stack (the service file, an include, a
// module file) or a directory on the way to one decides what libpam runs:
// each is an error, as for a table.
TEST_F(ServiceStackTest, EveryFileOfTheStackIsRootsAlone)
{
    const std::string stack = "auth required " + module_ + "\n@include common-x\n";
    write("common-x", "auth required pam_permit.so\n");
    EXPECT_EQ(errors_of(stack), std::vector<std::string>{}) << "the files are the test's own";
    const auto with_mode = [&](const std::string &name, std::filesystem::perms perms) {
        std::filesystem::permissions(dir_ / name, perms, std::filesystem::perm_options::add);
    };
    write("svc", stack);
    with_mode("svc", std::filesystem::perms::others_write);
    EXPECT_EQ(errors_of(stack), std::vector<std::string>{"writable"}) << "a 0646 service file";
    std::filesystem::permissions(dir_ / "svc", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    with_mode("common-x", std::filesystem::perms::group_write);
    EXPECT_EQ(errors_of(stack), std::vector<std::string>{"common-x:0 writable"});
    std::filesystem::permissions(dir_ / "common-x", std::filesystem::perms::group_write,
                                 std::filesystem::perm_options::remove);
    with_mode("pam_permit.so", std::filesystem::perms::others_write);
    EXPECT_EQ(errors_of(stack), std::vector<std::string>{"pam_permit.so:0 writable"})
        << "a module file others can write replaces the module";
    std::filesystem::permissions(dir_ / "pam_permit.so", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    // libpam loads the second directory's file where the first holds none
    // that is a shared object: that file is the one judged.
    std::filesystem::create_directory(dir_ / "isa");
    write("pam_second.so", "not a shared object\n");
    write("isa/pam_second.so", kSharedObject);
    with_mode("isa/pam_second.so", std::filesystem::perms::others_write);
    EXPECT_EQ(errors_of(stack + "auth optional pam_second.so\n"),
              std::vector<std::string>{"pam_second.so:0 writable"})
        << "a module file others can write in the second directory";
    // ... and the one that answers: loaded, it may return success.
    EXPECT_EQ(errors_of("auth sufficient pam_second.so\nauth required " + module_ + "\n"),
              (std::vector<std::string>{"pam_second.so:0 writable", "bypass"}));
    std::filesystem::remove(dir_ / "pam_second.so");
    EXPECT_EQ(errors_of(stack + "auth optional pam_second.so\n"),
              std::vector<std::string>{"pam_second.so:0 writable"})
        << "... with nothing in the first";
    std::filesystem::remove_all(dir_ / "isa");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir_ / "common-x").c_str(), 4001, 4001), 0);
        EXPECT_EQ(errors_of(stack), std::vector<std::string>{"common-x:0 owner"});
        ASSERT_EQ(::chown((dir_ / "common-x").c_str(), 1, 1), 0);
        EXPECT_EQ(errors_of(stack), std::vector<std::string>{"common-x:0 owner"}) << "uid 1";
        EXPECT_THAT(check_service((dir_ / "svc").string(), libpam()).findings.at(0).second.message,
                    testing::StartsWith("owned by uid 1, not root: whoever owns an included file"));
        ASSERT_EQ(::chown((dir_ / "common-x").c_str(), 0, 0), 0);
        // The module named by its path is the file judged.
        ASSERT_EQ(::chown((dir_ / "pam_tervanauth.so").c_str(), 4001, 4001), 0);
        EXPECT_EQ(errors_of(stack), std::vector<std::string>{"pam_tervanauth.so:0 owner"});
        ASSERT_EQ(::chown((dir_ / "pam_tervanauth.so").c_str(), 0, 0), 0);
        // --owner names the one user besides root whose files these may be.
        ASSERT_EQ(::chown((dir_ / "common-x").c_str(), 4001, 4001), 0);
        auto theirs_allowed = libpam();
        theirs_allowed.owner = 4001;
        EXPECT_THAT(check_service((dir_ / "svc").string(), theirs_allowed).findings,
                    testing::IsEmpty());
        ASSERT_EQ(::chown((dir_ / "common-x").c_str(), 0, 0), 0);
        // A service reached through a link into a directory a user owns.
        const auto theirs = dir_ / "theirs";
        std::filesystem::create_directory(theirs);
        write("theirs/svc", stack);
        ASSERT_EQ(::chown(theirs.c_str(), 4001, 4001), 0);
        std::filesystem::create_symlink(theirs / "svc", dir_ / "linked");
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / "linked").string(), libpam()).findings)
            if (finding.severity == tervanauth::admin::Severity::Error)
                codes.push_back(finding.code);
        EXPECT_EQ(codes, std::vector<std::string>{"directory-owner"});
    }
}

// What libpam and the loader read beside the stack's own files is as much
// the stack: the library a module needs, the file libpam reads for users
// who cannot read the service ("other"), the same client's other service.
TEST_F(ServiceStackTest, WhatLibpamReadsBesideTheStackIsRootsToo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another owner need root to make";
    const std::filesystem::path library =
        dir_ / "needed" / std::filesystem::path(TERVAN_NEEDED_LIBRARY_PATH).filename();
    std::filesystem::create_directory(dir_ / "needed");
    write("pam_needing.so", file_text(TERVAN_NEEDING_MODULE_PATH));
    write("needed/" + library.filename().string(), file_text(TERVAN_NEEDED_LIBRARY_PATH));
    const std::string stack = "auth optional pam_needing.so\nauth required " + module_ + "\n";
    EXPECT_EQ(errors_of(stack), std::vector<std::string>{}) << "every file the test's own";
    ASSERT_EQ(::chown(library.c_str(), 4001, 4001), 0);
    EXPECT_EQ(errors_of(stack), std::vector<std::string>{library.filename().string() + ":0 owner"})
        << "a library a module needs, owned by a user";
    ASSERT_EQ(::chown(library.c_str(), 0, 0), 0);

    // Users who cannot read the service read "other".
    write("other", "auth required pam_deny.so\n");
    write("svc", stack);
    std::filesystem::permissions(dir_ / "svc", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write);
    ASSERT_EQ(::chown((dir_ / "other").c_str(), 4001, 4001), 0);
    std::vector<std::string> codes;
    for (const auto &[file, finding] : check_service((dir_ / "svc").string(), libpam()).findings)
        codes.push_back(std::filesystem::path(file).filename().string() + ":" + finding.code);
    EXPECT_THAT(codes, testing::Contains("other:owner")) << "the file read instead";
    ASSERT_EQ(::chown((dir_ / "other").c_str(), 0, 0), 0);

    // sudo -i reads sudo-i.
    write("sudo", "account required " + module_ + "\n");
    write("sudo-i", "account required " + module_ + "\n");
    std::filesystem::permissions(dir_ / "sudo-i", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    codes.clear();
    for (const auto &[file, finding] : check_service((dir_ / "sudo").string(), libpam()).findings)
        if (finding.severity == tervanauth::admin::Severity::Error)
            codes.push_back(std::filesystem::path(file).filename().string() + ":" + finding.code);
    EXPECT_EQ(codes, std::vector<std::string>{"sudo-i:writable"});
}

// A 32-bit application on a 64-bit machine opens its architecture's modules
// with its own loader: each architecture with the module installed is
// judged, and what holds for some only says for which.
TEST_F(ServiceStackTest, EachArchitectureIsJudgedWithItsOwnLoader)
{
    const auto loaders = tervanauth::admin::installed_loaders();
    if (loaders.size() < 2)
        GTEST_SKIP() << "no second architecture's loader and libpam here";
    const auto &native = loaders[0];
    const auto &other = loaders[1];
    Libpam own = libpam();
    own.module_dir = (dir_ / native.triplet / "security").string();
    std::filesystem::create_directories(own.module_dir);
    std::ofstream(own.module_dir + "/pam_tervanauth.so") << kSharedObject;
    const std::string their_dir = (dir_ / other.triplet / "security").string();
    std::filesystem::create_directories(their_dir);
    EXPECT_EQ(tervanauth::admin::installed_libpams(own).size(), 1U)
        << "an architecture without the module is not judged";
    // The other architecture's copy is this one's build: of the wrong class.
    std::ofstream(their_dir + "/pam_tervanauth.so") << kSharedObject;
    const auto libpams = tervanauth::admin::installed_libpams(own);
    ASSERT_EQ(libpams.size(), 2U);
    EXPECT_EQ(libpams[1].module_dir, their_dir);
    EXPECT_EQ(libpams[1].loader.architecture, other.architecture);
    std::ofstream(own.module_dir + "/pam_onlyhere.so") << kSharedObject;
    write("svc", "auth sufficient pam_onlyhere.so\nauth required pam_tervanauth.so " +
                     (dir_ / "t.tab").string() + "\n");
    std::vector<std::string> said;
    for (const auto &[file, finding] :
         tervanauth::admin::check_service_for_each((dir_ / "svc").string(), libpams).findings)
        said.push_back(finding.code + ": " + finding.message.substr(0, finding.message.find(':')));
    EXPECT_THAT(said,
                testing::Contains("bypass: for " + native.architecture + " applications only"))
        << "the module only this architecture has lets everyone past the gate";
    EXPECT_THAT(said,
                testing::Contains("no-module: for " + other.architecture + " applications only"))
        << "the gate of the wrong class does not load there";
}

struct StackCase {
    const char *what;
    std::string stack; // MOD stands for the module and its table
    std::vector<std::string> errors;
};

TEST_F(ServiceStackTest, EachRuleAndItsGoodTwin)
{
    write("common-ok", "auth required pam_env.so\n");
    write("common-listing", "auth required MOD\n");
    write("common-sufficient", "auth sufficient pam_permit.so\n");
    write("loop-a", "@include loop-b\n");
    write("loop-b", "@include loop-a\n");
    write("common-continued", "auth required pam_permit.so \\\n");
    for (const std::string name : {"common-listing"}) {
        std::ifstream in(dir_ / name);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        text.replace(text.find("MOD"), 3, module_);
        write(name, text);
    }
    for (const StackCase &c : {
             StackCase{"required", "auth required MOD\n", {}},
             StackCase{"a jump on ignore, which pam_unix may return",
                       "auth [ignore=1 default=ignore] pam_unix.so\nauth required MOD\n"
                       "auth required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"twin: a jump on incomplete, which returns to the application instead",
                       "auth [success=ok incomplete=1 default=die] pam_unix.so\nauth required MOD\n"
                       "auth required pam_permit.so\n",
                       {}},
             StackCase{"requisite", "auth requisite MOD\n", {}},
             StackCase{"a misspelt control", "auth requird MOD\n", {"unknown-control"}},
             StackCase{"a misspelt control on another line",
                       "auth required MOD\naccount requird pam_permit.so\n",
                       {"unknown-control"}},
             StackCase{"a bracket value that is neither an action nor a number",
                       "auth [success=ok default=x] MOD\n",
                       {"unknown-control"}},
             StackCase{"an unknown bracket value",
                       "auth [sucess=ok default=bad] MOD\n",
                       {"unknown-control"}},
             StackCase{"sufficient, with a line after it that grants",
                       "auth sufficient MOD\nauth required pam_permit.so\n",
                       {"weak-control"}},
             StackCase{"optional, with a line after it that grants",
                       "auth optional MOD\nauth optional pam_permit.so\n",
                       {"weak-control"}},
             StackCase{
                 "sufficient alone: libpam refuses, a warning only", "auth sufficient MOD\n", {}},
             StackCase{"a bracket whose failure is ignored",
                       "auth [success=ok default=ignore] MOD\nauth required pam_permit.so\n",
                       {"refusal-ignored"}},
             StackCase{"a bracket whose failure is ignored, and a deny after it",
                       "auth [success=ok default=ignore] MOD\nauth required pam_deny.so\n",
                       {"never-grants"}},
             StackCase{"a bracket whose failure is bad",
                       "auth [success=ok default=bad] MOD\nauth required pam_permit.so\n",
                       {}},
             StackCase{"a bracket that fails by its default", "auth [success=ok] MOD\n", {}},
             StackCase{"auth_err named apart from the default",
                       "auth [success=ok auth_err=ignore default=bad] MOD\nauth required "
                       "pam_permit.so\n",
                       {"refusal-ignored"}},
             StackCase{"auth_err die", "auth [success=ok auth_err=die default=ignore] MOD\n", {}},
             StackCase{"two defaults: libpam keeps the first",
                       "auth [success=ok default=ignore default=bad] MOD\nauth required "
                       "pam_permit.so\n",
                       {"refusal-ignored"}},
             StackCase{"two defaults, the first bad",
                       "auth [success=ok default=bad default=ignore] MOD\nauth required "
                       "pam_permit.so\n",
                       {}},
             StackCase{"a value named twice: libpam keeps the last",
                       "auth [success=ok auth_err=bad auth_err=ignore] MOD\nauth required "
                       "pam_permit.so\n",
                       {"refusal-ignored"}},
             StackCase{"sufficient before the module",
                       "auth sufficient pam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"-auth sufficient before the module",
                       "-auth sufficient pam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"sufficient after the module",
                       "auth required MOD\nauth sufficient pam_permit.so\n",
                       {}},
             StackCase{"sufficient before it in another management group",
                       "auth sufficient pam_permit.so\naccount required MOD\n",
                       {}},
             StackCase{"an upper-case type word",
                       "AUTH sufficient pam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"a mixed-case control word",
                       "auth Sufficient pam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"an unknown type word fails its line",
                       "auht sufficient pam_permit.so\nauth required MOD\n",
                       {"unknown-type"}},
             StackCase{"success=done before the module",
                       "auth [success=done default=ignore] pam_unix.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"a jump over the module to a line that grants",
                       "auth [success=1 default=ignore] pam_unix.so\nauth required MOD\n"
                       "auth required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"a jump over the module to the end: libpam fails the stack",
                       "auth [success=1 default=ignore] pam_unix.so\nauth required MOD\n",
                       {}},
             StackCase{"a jump that lands on the module",
                       "auth [success=1 default=ignore] pam_unix.so\nauth required "
                       "pam_deny.so\nauth required MOD\n",
                       {}},
             StackCase{"a jump on failure over the module",
                       "auth [success=ok default=1] pam_deny.so\nauth required MOD\n"
                       "auth required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"a reset after the refusal",
                       "auth required MOD\nauth [default=reset] pam_permit.so\nauth required "
                       "pam_permit.so\n",
                       {"refusal-reset"}},
             StackCase{"die ends the stack before a reset: no one gets in",
                       "auth required MOD\nauth [default=die] pam_deny.so\nauth [default=reset] "
                       "pam_permit.so\nauth required pam_permit.so\n",
                       {"never-grants"}},
             StackCase{"bad after the refusal goes on to the reset",
                       "auth required MOD\nauth [default=bad] pam_deny.so\nauth [default=reset] "
                       "pam_permit.so\nauth required pam_permit.so\n",
                       {"refusal-reset"}},
             StackCase{"a module libpam cannot name (\"?\") refuses the whole service",
                       "auth sufficient ?\nauth required MOD\n",
                       {"module-name"}},
             StackCase{"a module whose name is empty (\".so\")",
                       "auth sufficient /usr/lib/security/.so\nauth required MOD\n",
                       {"module-name"}},
             StackCase{"pam_deny under session fails with session_err, not auth_err",
                       "session [session_err=ignore default=bad] pam_deny.so\nsession required "
                       "MOD\n",
                       {}},
             StackCase{"a name that begins with a dot is libpam's up to its last dot",
                       "auth sufficient /usr/lib/security/.hidden.so\nauth required MOD\n",
                       {}},
             // A positive impression with a failure status is kept: the done
             // after it ends the stack with the failure.
             StackCase{"ok on a failure, then done: libpam keeps the failure",
                       "auth [success=ok default=ok] pam_deny.so\nauth sufficient "
                       "pam_permit.so\nauth required MOD\n",
                       {"never-grants"}},
             StackCase{"a module that is a FIFO is never opened to wait for a writer",
                       "auth sufficient pam_fifo.so\nauth required MOD\n",
                       {}},
             StackCase{"a reset after the refusal with nothing after it",
                       "auth required MOD\nauth [default=reset] pam_permit.so\n",
                       {"never-grants"}},
             StackCase{
                 "the module named nowhere", "auth required pam_tervanaut.so\n", {"not-listed"}},
             StackCase{"listed in two groups: a warning",
                       "auth required MOD\naccount required MOD\n",
                       {}},
             StackCase{"listed twice in a group",
                       "auth required MOD\nauth required MOD\n",
                       {"listed-again"}},
             StackCase{"listed twice through @include",
                       "@include common-listing\nauth required MOD\n",
                       {"listed-again"}},
             StackCase{"an @include without it", "@include common-ok\nauth required MOD\n", {}},
             StackCase{"listed only in an included file", "@include common-listing\n", {}},
             StackCase{"sufficient in an included file before the module",
                       "auth include common-sufficient\nauth required MOD\n",
                       {"common-sufficient:1 bypass"}},
             StackCase{"sufficient in a substack before the module",
                       "auth substack common-sufficient\nauth required MOD\n",
                       {}},
             StackCase{"sufficient before a substack that holds the module",
                       "auth sufficient pam_permit.so\nauth substack common-listing\n",
                       {"bypass"}},
             StackCase{"a jump over a substack that holds the module",
                       "auth [success=1 default=ignore] pam_permit.so\nauth substack "
                       "common-listing\nauth required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"a jump over a substack counts it as one module",
                       "auth [success=1 default=ignore] pam_permit.so\nauth substack "
                       "common-ok\nauth required MOD\n",
                       {}},
             StackCase{"a file included twice in a row is no loop",
                       "auth include common-ok\nauth include common-ok\nauth required MOD\n",
                       {}},
             StackCase{"an include loop",
                       "@include loop-a\nauth required MOD\n",
                       {"loop-b:1 include-loop"}},
             StackCase{
                 "a missing include", "@include nonexistent\nauth required MOD\n", {"no-include"}},
             StackCase{"a missing include under a type fails its line, and the lines after count",
                       "auth include nonexistent\nauth sufficient pam_permit.so\nauth required "
                       "MOD\n",
                       {"no-include"}},
             StackCase{"a commented line is no line",
                       "# auth sufficient pam_permit.so\nauth required MOD # the gate\n",
                       {}},
             StackCase{"a continued line is one line",
                       "auth \\\nsufficient pam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"white space after the backslash still continues",
                       "auth sufficient \\ \t\npam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"a blank line inside a continuation is skipped",
                       "auth sufficient \\\n\npam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"a comment line inside a continuation is skipped",
                       "auth sufficient \\\n  # why\npam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"a backslash at the end of a comment continues nothing",
                       "auth optional pam_permit.so # note \\\nauth sufficient "
                       "pam_permit.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"a continuation at the end of the file fails the service",
                       "auth required MOD\nauth required pam_permit.so \\\n",
                       {"line-assembly"}},
             StackCase{"... and an include's, at no line of it",
                       "auth required MOD\nauth include common-continued\n",
                       {"common-continued:0 line-assembly"}},
             StackCase{"a module name libpam refuses ends the reading: the gate after it, "
                       "with a table that is not there, is never read",
                       "auth sufficient /usr/lib/security/?.so\nauth required " +
                           (dir_ / "pam_tervanauth.so").string() + " " +
                           (dir_ / "missing.tab").string() + "\n",
                       {"module-name"}},
             StackCase{"white space before a bracket's end and around its =",
                       "auth [success = ok default= bad ] MOD\n",
                       {}},
             StackCase{"an action run on into another word",
                       "auth [success=okdone default=bad] MOD\nauth required pam_permit.so\n",
                       {"unknown-control"}},
             StackCase{"a jump of 0",
                       "auth [success=0 default=ok] pam_permit.so\nauth required MOD\n",
                       {"unknown-control"}},
             StackCase{"a value libpam does not know, as long as \"default\"",
                       "auth [abcdefg=ok default=ignore] pam_permit.so\nauth required MOD\n",
                       {"unknown-control"}},
             StackCase{"a bracket's escaped ] is part of the control: the gate is still its "
                       "module",
                       "auth [default=bad\\] x] MOD\n",
                       {"unknown-control"}},
             StackCase{"a module named \"?\"",
                       "auth sufficient /usr/lib/security/?.so\nauth required MOD\n",
                       {"module-name"}},
             StackCase{"an include without a file: nothing after it is read",
                       "auth include\nauth requird MOD\n",
                       {"no-include"}},
             StackCase{"a type alone fails its line, a failure the sufficient after cannot undo",
                       "auth\nauth sufficient pam_permit.so\nauth required MOD\n",
                       {"no-control", "no-module"}},
         }) {
        std::string stack = c.stack;
        for (auto at = stack.find("MOD"); at != std::string::npos; at = stack.find("MOD", at))
            stack.replace(at, 3, module_);
        EXPECT_EQ(errors_of(stack), c.errors) << c.what << ":\n" << stack;
    }
    // The lines after an include libpam cannot read are read: the gate
    // after a missing one is listed.
    write("svc", "auth include nonexistent\nauth required " + module_ + "\n");
    EXPECT_TRUE(check_service((dir_ / "svc").string(), libpam()).lists_module);
}

// Stock clients that will not ask the module where it is listed, by the
// service file's name: a group the client never calls is an error (the
// stack does not gate), a placement that asks too early or refuses
// everyone a warning.
TEST_F(ServiceStackTest, ClientsThatDoNotAskTheModuleThere)
{
    struct ClientCase {
        const char *service;
        std::string stack;
        std::vector<std::string> findings; // "error CODE" or "warning CODE"
    };
    for (const ClientCase &c : {
             ClientCase{"sudo", "auth required MOD\n", {"error client-skips-group"}},
             ClientCase{"sudo", "account required MOD\n", {"warning root-gated"}},
             ClientCase{"sudo", "account sufficient pam_rootok.so\naccount required MOD\n", {}},
             ClientCase{"runuser", "account required MOD\n", {"error client-skips-group"}},
             ClientCase{"runuser-l", "auth required MOD\n", {"error client-skips-group"}},
             ClientCase{"runuser", "session required MOD\n", {}},
             ClientCase{"sshd", "auth required MOD\n", {"error not-in-sshd"}},
             ClientCase{"sshd", "account required MOD\n", {"error not-in-sshd"}},
             ClientCase{"login",
                        "auth required MOD\nauth required pam_unix.so\n",
                        {"warning caution-before-password"}},
             ClientCase{"login", "auth required pam_unix.so\nauth required MOD\n", {}},
             ClientCase{"login", "auth required pam_sss.so\nauth required MOD\n", {}},
             ClientCase{"sudo-i", "auth required MOD\n", {"error client-skips-group"}},
             ClientCase{"sudo-i", "account required MOD\n", {"warning root-gated"}},
             ClientCase{"engine-monitor", "auth required MOD\n", {}},
         }) {
        std::string stack = c.stack;
        stack.replace(stack.find("MOD"), 3, module_);
        write(c.service, stack);
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / c.service).string(), libpam()).findings)
            if (file == (dir_ / c.service).string() && !finding.code.starts_with("sibling-"))
                codes.push_back((finding.severity == tervanauth::admin::Severity::Error
                                     ? "error "
                                     : "warning ") +
                                finding.code);
        EXPECT_EQ(codes, c.findings) << c.service << ": " << c.stack;
    }
}

// sshd's process title, which the module names as the program in sshd's
// stack, is the release's: "sshd-session" since Debian 13's OpenSSH.
TEST_F(ServiceStackTest, SshdsTitleIsTheReleases)
{
    write("sshd", "account required " + module_ + "\n");
    for (const auto &[release, title] :
         {std::pair{LibpamRelease::V1_5, "\"sshd: USER [priv]\""},
          std::pair{LibpamRelease::V1_7, "\"sshd-session: USER [priv]\""}}) {
        std::string said;
        for (const auto &[file, finding] :
             check_service((dir_ / "sshd").string(), libpam(release)).findings)
            if (finding.code == "not-in-sshd")
                said = finding.message;
        EXPECT_THAT(said, testing::HasSubstr(title));
    }
    // Under auth sshd asks only for a password; under the other groups the
    // module is there for every login.
    for (const auto &[group, why] :
         {std::pair{"auth", "sshd never calls auth for a login by key"},
          std::pair{"session", "under session the program it names is sshd's process title"}}) {
        write("sshd", std::string(group) + " required " + module_ + "\n");
        std::string said;
        for (const auto &[file, finding] :
             check_service((dir_ / "sshd").string(), libpam()).findings)
            if (finding.code == "not-in-sshd")
                said = finding.message;
        EXPECT_THAT(said, testing::HasSubstr(why)) << group;
    }
}

// A client's other form reads its own file: it must reach the module too.
TEST_F(ServiceStackTest, TheSameClientsOtherServiceFileIsCheckedToo)
{
    const auto errors_for = [&](const std::string &service) {
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / service).string(), libpam()).findings)
            if (finding.severity == tervanauth::admin::Severity::Error)
                codes.push_back(std::filesystem::path(file).filename().string() + " " +
                                finding.code);
        return codes;
    };
    write("sudo", "account required " + module_ + "\n");
    EXPECT_EQ(errors_for("sudo"), std::vector<std::string>{"sudo sibling-missing"});
    write("sudo-i", "@include common-account\n");
    write("common-account", "account required pam_permit.so\n");
    EXPECT_EQ(errors_for("sudo"), std::vector<std::string>{"sudo-i sibling-skips"});
    write("sudo-i", "account sufficient pam_permit.so\naccount required " + module_ + "\n");
    EXPECT_EQ(errors_for("sudo"), std::vector<std::string>{"sudo-i bypass"})
        << "the other file is judged as well";
    write("su", "auth required " + module_ + "\n");
    write("su-l", "auth include su\n");
    EXPECT_TRUE(errors_for("su").empty()) << "su-l reaches the module through su";
    EXPECT_TRUE(errors_for("su-l").empty());
}

TEST_F(ServiceStackTest, OnlyRegularFilesOfAFewLinesAreRead)
{
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const std::string &path :
         {std::string("/dev/zero"), (dir_ / "fifo").string(), dir_.string()})
        EXPECT_THROW(check_service(path, libpam()), tervanauth::admin::ServiceReadError) << path;
    // A file that cannot be opened is an error, never a file that is not there.
    std::filesystem::create_symlink(dir_ / "loop", dir_ / "loop");
    try {
        check_service((dir_ / "loop").string(), libpam());
        ADD_FAILURE() << "a link to itself was read";
    } catch (const tervanauth::admin::ServiceReadError &error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(std::strerror(ELOOP)));
    }
    // Up to 1 MiB is read; a byte more is no service file.
    write("huge", std::string(std::size_t{1} << 20, '#'));
    EXPECT_NO_THROW(check_service((dir_ / "huge").string(), libpam()));
    write("huge", std::string((std::size_t{1} << 20) + 1, '#'));
    EXPECT_THROW(check_service((dir_ / "huge").string(), libpam()),
                 tervanauth::admin::ServiceReadError);
}

// What an administrator reads: whether the line ends the stack or jumps over
// the module, and which requests a missing table refuses.
TEST_F(ServiceStackTest, EachErrorSaysWhatTheLineDoes)
{
    const std::string module = (dir_ / "pam_tervanauth.so").string();
    const std::string table = (dir_ / "t.tab").string();
    const std::string missing = (dir_ / "missing.tab").string();
    for (const auto &[stack, said] : std::vector<std::pair<std::string, std::string>>{
             {"auth sufficient pam_permit.so\nauth required " + module_ + "\n",
              "on success ends the stack with success before pam_tervanauth"},
             {"auth [success=1 default=ignore] pam_permit.so\nauth required " + module_ +
                  "\nauth required pam_permit.so\n",
              "on success jumps over the module before pam_tervanauth"},
             {"auth required " + module + " " + missing + "\n",
              "the table " + missing + " does not exist: the module refuses every request"},
             {"auth required " + module + " " + missing + " " + table + "\n",
              "the local table " + missing +
                  " does not exist: the module refuses every request outside SSH logins"},
             {"auth required " + module + " " + table + " " + missing + "\n",
              "the remote table " + missing +
                  " does not exist: the module refuses every SSH login"}}) {
        write("svc", stack);
        const auto findings = check_service((dir_ / "svc").string(), libpam()).findings;
        ASSERT_EQ(findings.size(), 1U) << stack;
        const std::string &message = findings[0].second.message;
        // A table's error is the whole message; a bypass names the line after.
        EXPECT_TRUE(message == said || message.find(said + " at ") != std::string::npos) << message;
    }
}

// An ACL longer than one page (some 600 entries, which tmpfs keeps) is
// read whole: the user it shuts out is named all the same.
TEST_F(ServiceStackTest, ALongAclIsReadWhole)
{
    if (::geteuid() != 0 || std::system("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "only root can open a file as another user; setfacl (scripts/setup.sh)";
    std::string pattern = "/dev/shm/tervanacl.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        GTEST_SKIP() << "no /dev/shm";
    const std::filesystem::path shm(pattern);
    std::filesystem::permissions(shm, std::filesystem::perms::owner_all |
                                          std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
    const std::filesystem::path service = shm / "svc";
    std::ofstream(service) << "auth required " << module_ << "\n";
    ASSERT_EQ(::chmod(service.c_str(), 0644), 0);
    std::string entries;
    for (int uid = 5000; uid < 5600; ++uid)
        entries += "u:" + std::to_string(uid) + ":r,";
    entries += "u:4001:---";
    const bool kept =
        std::system(("setfacl -m " + entries + " " + service.string() + " 2>/dev/null").c_str()) ==
        0;
    std::vector<std::string> said;
    if (kept)
        for (const auto &[file, finding] : check_service(service.string(), libpam()).findings)
            said.push_back(finding.code + ": " + finding.message);
    std::filesystem::remove_all(shm);
    if (!kept)
        GTEST_SKIP() << "this /dev/shm keeps no ACL that long";
    ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
    EXPECT_THAT(said[0], testing::HasSubstr("root-only-service: not every application can read"));
    EXPECT_THAT(said[0], testing::HasSubstr("for user 4001, libpam reads"));
}

// required and requisite both hold a refusal: neither is warned about, so
// that --strict passes either; optional is.
TEST_F(ServiceStackTest, ARequisiteGateIsSound)
{
    const auto findings_of = [&](const std::string &control) {
        write("svc", "auth " + control + " " + module_ + "\nauth required pam_permit.so\n");
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam()).findings)
            if (std::filesystem::path(file).filename() == "svc")
                codes.push_back(finding.code);
        return codes;
    };
    EXPECT_THAT(findings_of("required"), testing::IsEmpty());
    EXPECT_THAT(findings_of("requisite"), testing::IsEmpty());
    EXPECT_THAT(findings_of("optional"), testing::Contains("weak-control"));
    // Where nothing after the gate grants, the weakness is a warning of the
    // same name, a bracket that ignores the refusal another.
    const auto warnings_alone = [&](const std::string &control) {
        write("svc", "auth " + control + " " + module_ + "\n");
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam()).findings)
            codes.push_back(finding.code);
        return codes;
    };
    EXPECT_EQ(warnings_alone("optional"), std::vector<std::string>{"weak-control"});
    EXPECT_EQ(warnings_alone("sufficient"), std::vector<std::string>{"weak-control"});
    EXPECT_EQ(warnings_alone("[success=ok default=ignore]"),
              std::vector<std::string>{"refusal-ignored"});
}

// Each finding is said once for its file and line, however many walks or
// readings of an include reach the line: a file that includes itself three
// times is read by 1.7 until its depth and size bounds end it.
TEST_F(ServiceStackTest, EachFindingIsSaidOnce)
{
    write("self", "auth include self\nauth include self\nauth include self\nauth required " +
                      module_ + "\n");
    for (const LibpamRelease release : {LibpamRelease::V1_5, LibpamRelease::V1_7}) {
        const auto findings = check_service((dir_ / "self").string(), libpam(release)).findings;
        std::set<std::pair<std::string, Finding>> distinct(findings.begin(), findings.end());
        EXPECT_EQ(distinct.size(), findings.size());
        EXPECT_LT(findings.size(), 30U) << "a handful of lines, each said once";
    }
    // Where the reading stops (1.5 at the loop, 1.7 past its bound on the
    // lines the includes expand to), each include cut short is a failed line
    // of its own: the two readings part at the first line, of 4 and 100,042.
    for (const auto &[release, lines] : {std::pair{LibpamRelease::V1_5, "(4 and 100042 lines)"},
                                         std::pair{LibpamRelease::V1_7, "(100042 and 4 lines)"}}) {
        std::string said;
        for (const auto &[file, finding] :
             check_service((dir_ / "self").string(), libpam(release)).findings)
            if (finding.code == "release-differs")
                said = std::to_string(finding.line) + " " + finding.message;
        EXPECT_THAT(said, testing::StartsWith("1 "));
        EXPECT_THAT(said, testing::HasSubstr(lines));
    }
}

// What Debian 12's libpam (1.5) and Debian 13's (1.7) make of the same
// bytes: each stack judged as each release reads it.
TEST_F(ServiceStackTest, EachReleaseReadsAsItsOwnSourcesDo)
{
    struct ReleaseCase {
        const char *what;
        std::string stack;
        std::vector<std::string> errors_1_5;
        std::vector<std::string> errors_1_7;
    };
    // A line of 1,100 bytes whose tail, past 1.5's 1,023-byte read, is a
    // line of its own there and arguments of the line in 1.7.
    const std::string head = "auth optional pam_permit.so ";
    const std::string tail = " auth sufficient pam_permit.so";
    const std::string long_line = head + std::string(1023 - head.size(), 'x') + tail + "\n";
    std::string deep;
    for (int i = 1; i <= 16; ++i)
        write("chain" + std::to_string(i), i < 16
                                               ? "auth include chain" + std::to_string(i + 1) + "\n"
                                               : "auth sufficient pam_permit.so\n");
    for (int i = 1; i <= 16; ++i)
        write("deep" + std::to_string(i), i < 16
                                              ? "auth substack deep" + std::to_string(i + 1) + "\n"
                                              : "auth required pam_permit.so\n");
    std::filesystem::create_directory(dir_ / "isa");
    using namespace std::string_literals;
    for (const ReleaseCase &c : {
             ReleaseCase{"a blank line inside a continuation",
                         "auth optional pam_permit.so \\\n\nauth sufficient pam_permit.so\n"
                         "auth required MOD\n",
                         {},
                         {"bypass"}},
             ReleaseCase{"a comment line inside a continuation",
                         "auth optional pam_permit.so \\\n# note\nauth sufficient pam_permit.so\n"
                         "auth required MOD\n",
                         {},
                         {"bypass"}},
             ReleaseCase{
                 "a line past 1,023 bytes", long_line + "auth required MOD\n", {"bypass"}, {}},
             // 1.5's read ends at byte 1,023 exactly: the 1,024th begins a line.
             ReleaseCase{"a line cut at its 1,023rd byte",
                         head + std::string(1023 - head.size(), 'x') +
                             "auth sufficient pam_permit.so\nauth required MOD\n",
                         {"bypass"},
                         {}},
             ReleaseCase{"a backslash after a NUL hides the next line in 1.7",
                         "auth optional pam_permit.so\0 \\\nauth required MOD\n"s,
                         {},
                         {"not-listed"}},
             ReleaseCase{"a backslash before a NUL continues in 1.5 only",
                         "auth sufficient pam_permit.so \\\0x\nauth required MOD\n"s,
                         {"not-listed"},
                         {"bypass"}},
             ReleaseCase{"a NUL ends what the parser sees of the line",
                         "auth required MOD\0 extra\n"s,
                         {},
                         {}},
             ReleaseCase{"an include of a directory: libpam reads no line from it",
                         "auth include isa\nauth required MOD\n",
                         {"include-directory"},
                         {"include-directory"}},
             ReleaseCase{"a continuation at the end, then blank lines",
                         "auth required MOD\nauth required pam_permit.so \\\n\n\n",
                         {"line-assembly"},
                         {}},
             ReleaseCase{"a jump number above INT_MAX",
                         "auth [success=4294967294 default=bad] pam_permit.so\n"
                         "auth required MOD\n",
                         {"jump-overflow", "bypass"},
                         {"unknown-control"}},
             ReleaseCase{"a jump number of nine digits is a jump",
                         "auth [success=ok default=123456789] pam_permit.so\nauth required MOD\n",
                         {},
                         {}},
             ReleaseCase{"substacks 15 deep: within both releases' bounds",
                         "auth substack deep2\nauth required MOD\n",
                         {},
                         {}},
             ReleaseCase{"substacks 16 deep: the deepest fails its line",
                         "auth substack deep1\nauth required MOD\n",
                         {"deep15:1 include-depth"},
                         {"deep15:1 include-depth"}},
             ReleaseCase{"includes 16 deep: 1.7 counts them all",
                         "auth include chain1\nauth required MOD\n",
                         {"chain16:1 bypass"},
                         {"chain15:1 include-depth"}},
             ReleaseCase{"the line that nests too deep fails: a sufficient line after the "
                         "substack does not end the stack",
                         "auth substack deep1\nauth sufficient pam_permit.so\nauth required MOD\n",
                         {"deep15:1 include-depth"},
                         {"deep15:1 include-depth"}},
             ReleaseCase{"... nor after 1.7's 16 includes",
                         "auth include chain1\nauth sufficient pam_permit.so\nauth required MOD\n",
                         {"chain16:1 bypass", "bypass"},
                         {"chain15:1 include-depth"}},
             ReleaseCase{"a refusal's jump that wraps below libpam's actions is a bad jump",
                         "auth [success=ok auth_err=4294967200 default=bad] MOD\n"
                         "auth required pam_permit.so\n",
                         {"jump-overflow"},
                         {"unknown-control"}},
             ReleaseCase{"a jump number of ten digits below INT_MAX is a jump (past the end)",
                         "auth [success=2000000000 default=ignore] pam_permit.so\n"
                         "auth required MOD\n",
                         {"never-grants"},
                         {"never-grants"}},
             ReleaseCase{"a backslash right after a word is a space",
                         "auth sufficient\\\npam_permit.so\nauth required MOD\n",
                         {"bypass"},
                         {"bypass"}},
             ReleaseCase{"a line of a backslash alone goes on",
                         "auth sufficient \\\n\\\npam_permit.so\nauth required MOD\n",
                         {"bypass"},
                         {"bypass"}},
             ReleaseCase{"a tab after a backslash",
                         "auth sufficient \\\t\npam_permit.so\nauth required MOD\n",
                         {"bypass"},
                         {"bypass"}},
             ReleaseCase{"a backslash on the last line",
                         "auth required MOD\nauth required pam_permit.so \\\n",
                         {"line-assembly"},
                         {"line-assembly"}},
         }) {
        std::string stack = c.stack;
        for (auto at = stack.find("MOD"); at != std::string::npos; at = stack.find("MOD", at))
            stack.replace(at, 3, module_);
        EXPECT_EQ(errors_of(stack, LibpamRelease::V1_5), c.errors_1_5) << "1.5: " << c.what;
        EXPECT_EQ(errors_of(stack, LibpamRelease::V1_7), c.errors_1_7) << "1.7: " << c.what;
    }
    // What lies past the bound is never read: a gate there is not listed.
    write("deep16", "auth required " + module_ + "\n");
    write("svc", "auth substack deep1\n");
    for (const LibpamRelease release : {LibpamRelease::V1_5, LibpamRelease::V1_7})
        EXPECT_FALSE(check_service((dir_ / "svc").string(), libpam(release)).lists_module);
    write("svc", "auth substack deep2\n");
    EXPECT_TRUE(check_service((dir_ / "svc").string(), libpam()).lists_module);
}

// The same bytes read differently by the two releases are a finding on
// their own; a file both read alike is not.
TEST_F(ServiceStackTest, AFileTheReleasesReadDifferentlyIsSaid)
{
    const auto warnings_of = [&](const std::string &text) {
        write("svc", text);
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam()).findings)
            if (finding.severity == tervanauth::admin::Severity::Warning)
                codes.push_back(finding.code);
        return codes;
    };
    EXPECT_EQ(warnings_of("auth required pam_deny.so \\\n\nauth required " + module_ + "\n"),
              std::vector<std::string>{"release-differs"});
    EXPECT_EQ(warnings_of("auth required pam_deny.so \\\nauth required " + module_ + "\n"),
              std::vector<std::string>{});
}

// A module is judged as libpam's loader takes it, from the file alone: one
// dlopen would fail (another architecture's, cut short) or whose group's
// function dlsym would not find returns module_unknown there.
TEST_F(ServiceStackTest, AModuleLoadsAsTheLoaderDecides)
{
    std::string other_class = kSharedObject;
    other_class[4] = other_class[4] == 2 ? 1 : 2; // EI_CLASS: a 32-bit module on 64 bits
    write("pam_other.so", other_class);
    std::filesystem::create_directory(dir_ / "cut");
    write("cut/pam_tervanauth.so", kSharedObject.substr(0, kSharedObject.size() / 2));
    write("pam_authonly.so", file_text(TERVAN_AUTH_ONLY_MODULE_PATH));
    // Where the first place holds a file that does not load, the second's
    // that does is the module; where both load, the first is.
    std::filesystem::create_directory(dir_ / "isa");
    write("pam_split.so", other_class);
    write("isa/pam_split.so", kSharedObject);
    write("pam_twice.so", kSharedObject);
    write("isa/pam_twice.so", file_text(TERVAN_AUTH_ONLY_MODULE_PATH));
    const std::string cut_gate =
        (dir_ / "cut" / "pam_tervanauth.so").string() + " " + (dir_ / "t.tab").string();
    for (const StackCase &c : {
             StackCase{"a module of another word size skipped by its default",
                       "auth [auth_err=ignore default=1] pam_other.so\nauth required MOD\n"
                       "auth required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"its twin that loads: auth_err is ignored, the gate stands",
                       "auth [auth_err=ignore default=1] pam_deny.so\nauth required MOD\n"
                       "auth required pam_permit.so\n",
                       {}},
             StackCase{"an auth-only module under account never returns success",
                       "account [success=1 default=ignore] pam_authonly.so\n"
                       "account required MOD\naccount required pam_permit.so\n",
                       {}},
             StackCase{"the same line with a module that has acct_mgmt skips the gate",
                       "account [success=1 default=ignore] pam_unix.so\n"
                       "account required MOD\naccount required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"an auth-only module is called under auth",
                       "auth [success=1 default=ignore] pam_authonly.so\nauth required MOD\n"
                       "auth required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"the second place's module that loads, after one that does not",
                       "auth sufficient pam_split.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"the first place's module of two that load",
                       "account [success=1 default=ignore] pam_twice.so\n"
                       "account required MOD\naccount required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"a gate cut short is an error by itself",
                       "auth required " + cut_gate + "\n",
                       {"module-cut", "no-module", "never-grants"}},
         }) {
        std::string stack = c.stack;
        if (const auto at = stack.find("MOD"); at != std::string::npos)
            stack.replace(at, 3, module_);
        EXPECT_EQ(errors_of(stack), c.errors) << c.what;
    }
}

// Where whether a module loads cannot be told, both are taken, with a
// warning that names the line; and a gate whose failing to load would let
// everyone in is an error while it loads.
TEST_F(ServiceStackTest, WhatCannotBeToldIsTakenAtItsWorst)
{
    // The loader's preload list splits at a colon: its answer cannot be had.
    write("pam_odd:name.so", kSharedObject);
    // A needed library's name with line ends in it writes lines of its own
    // into the loader's answer ("... => not found" among them): nothing of
    // that answer is taken at its word.
    std::string lines = file_text(TERVAN_SHAPE_DIR "/shape_later.so");
    for (auto at = lines.find("shape_helper.so"); at != std::string::npos;
         at = lines.find("shape_helper.so", at))
        lines.replace(at, 15, "shape\n\nhelpe.so");
    write("pam_lines.so", lines);
    const auto warned = [&](const std::string &stack) {
        write("svc", stack);
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam()).findings)
            if (finding.code == "load-unknown")
                return finding.line;
        return std::size_t{0};
    };
    for (const StackCase &c : {
             StackCase{"sufficient in front of the gate: it may load and succeed",
                       "auth sufficient pam_odd:name.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"a needed name that makes lines of its own in the loader's answer",
                       "auth sufficient pam_lines.so\nauth required MOD\n",
                       {"bypass"}},
             StackCase{"twin: optional, which the gate overrules",
                       "auth optional pam_odd:name.so\nauth required MOD\n",
                       {}},
             StackCase{"a gate under a control that ignores module_unknown",
                       "auth [success=ok default=bad module_unknown=ignore] MOD\n"
                       "auth required pam_permit.so\n",
                       {"unknown-ignored"}},
             StackCase{"twin: required fails where it does not load",
                       "auth required MOD\nauth required pam_permit.so\n",
                       {}},
         }) {
        std::string stack = c.stack;
        for (auto at = stack.find("MOD"); at != std::string::npos; at = stack.find("MOD", at))
            stack.replace(at, 3, module_);
        EXPECT_EQ(errors_of(stack), c.errors) << c.what;
        if (c.stack.find("pam_odd") != std::string::npos ||
            c.stack.find("pam_lines") != std::string::npos) {
            EXPECT_EQ(warned(stack), 1U) << c.what << ": the line is named";
        }
    }
}

// The loader is asked as root's applications see a module: one only root
// can read (0600 in a 0700 directory) still loads for them, and a
// sufficient line of it in front of the gate is a way past it.
TEST_F(ServiceStackTest, AModuleOnlyRootReadsLoadsForRootsApplications)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a module only root can read needs root to make";
    std::filesystem::create_directory(dir_ / "secret");
    write("secret/pam_secret.so", kSharedObject);
    std::filesystem::permissions(dir_ / "secret", std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir_ / "secret" / "pam_secret.so",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    EXPECT_EQ(errors_of("auth sufficient " + (dir_ / "secret" / "pam_secret.so").string() +
                        "\nauth required " + module_ + "\n"),
              std::vector<std::string>{"bypass"});
}

// A module libpam cannot find returns module_unknown, whatever its name.
TEST_F(ServiceStackTest, AModuleThatIsNotThereReturnsModuleUnknown)
{
    const std::string nowhere = (dir_ / "nowhere" / "pam_permit.so").string();
    write("pam_empty.so", "");
    std::filesystem::create_directory(dir_ / "isa");
    write("isa/pam_second.so", kSharedObject);
    for (const StackCase &c : {
             StackCase{"a jump by the default of a missing module",
                       "auth [success=ok default=1] " + nowhere +
                           "\nauth required MOD\nauth required pam_permit.so\n",
                       {"bypass"}},
             StackCase{"sufficient on a missing module",
                       "auth sufficient " + nowhere + "\nauth required MOD\n",
                       {}},
             StackCase{"a file that is no shared object",
                       "auth sufficient pam_empty.so\n"
                       "auth required MOD\n",
                       {}},
             StackCase{"found in Debian's second directory",
                       "auth sufficient pam_second.so\nauth required MOD\n",
                       {"bypass"}},
         }) {
        std::string stack = c.stack;
        for (auto at = stack.find("MOD"); at != std::string::npos; at = stack.find("MOD", at))
            stack.replace(at, 3, module_);
        EXPECT_EQ(errors_of(stack), c.errors) << c.what;
    }
}

// The file libpam really opens: the service's name lowered, and what an
// application that does not run as root can read.
TEST_F(ServiceStackTest, TheFileAsTheApplicationOpensIt)
{
    const std::string line = "auth required " + module_ + "\n";
    const auto findings_of = [&](const std::string &service) {
        std::vector<std::string> codes;
        for (const auto &[file, finding] :
             check_service((dir_ / service).string(), libpam()).findings)
            codes.push_back(std::filesystem::path(file).filename().string() + " " + finding.code +
                            ": " + finding.message);
        return codes;
    };
    write("EngineMonitor", line);
    auto said = findings_of("EngineMonitor");
    ASSERT_EQ(said.size(), 1U);
    EXPECT_THAT(said[0], testing::HasSubstr("EngineMonitor service-name-case"));
    EXPECT_THAT(said[0], testing::HasSubstr("reads no file at all"));
    write("other", "auth required pam_permit.so\n");
    said = findings_of("EngineMonitor");
    ASSERT_EQ(said.size(), 1U);
    EXPECT_THAT(said[0], testing::HasSubstr((dir_ / "other").string() + " (\"other\")"));

    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can open a file as another user";
    write("svc", line);
    std::filesystem::permissions(dir_ / "svc", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write);
    said = findings_of("svc");
    ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
    EXPECT_THAT(
        said[0],
        testing::HasSubstr(
            "svc root-only-service: only applications that run "
            "as root can read this file (mode 0600); for every other application libpam reads"));
    EXPECT_THAT(said[0], testing::HasSubstr(
                             "libpam reads " + (dir_ / "other").string() +
                             " (\"other\"), without this stack, whose auth stack lets a user in "
                             "without the module's decision; make it readable by others (0644)"));

    // Who reads a file is every user its mode and ACL let in, not whether
    // nobody does: an ACL entry for nobody on a 0600 file leaves everyone
    // else out; one that shuts a user out of a 0644 file is that user's own
    // stack; a 0640 file is read by its group's members too.
    if (std::system("command -v setfacl >/dev/null") == 0) {
        const std::string acl_of = "setfacl -m ";
        ASSERT_EQ(std::system((acl_of + "u:nobody:r " + (dir_ / "svc").string()).c_str()), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("svc root-only-service"));
        std::filesystem::permissions(
            dir_ / "svc", std::filesystem::perms::others_read | std::filesystem::perms::group_read,
            std::filesystem::perm_options::add);
        ASSERT_EQ(std::system((acl_of + "u:4001:--- " + (dir_ / "svc").string()).c_str()), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("svc root-only-service: not every application can "
                                                "read this file"));
        EXPECT_THAT(said[0], testing::HasSubstr("for user 4001, libpam reads"));
        ASSERT_EQ(std::system((acl_of + "u:4002:--- " + (dir_ / "svc").string()).c_str()), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("for user 4001, user 4002, libpam reads " +
                                                (dir_ / "other").string() +
                                                " (\"other\"), without this stack instead, whose "
                                                "auth stack lets a user in without the module's "
                                                "decision"));
        ASSERT_EQ(std::system(("setfacl -b " + (dir_ / "svc").string()).c_str()), 0);
        // Shut out of a file only root reads (0640 of root's group), a user
        // is no worse off than any other: the file is root's alone, an error
        // as without the entry, though the file libpam reads instead
        // refuses everyone.
        ASSERT_EQ(::chown((dir_ / "svc").c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod((dir_ / "svc").c_str(), 0640), 0);
        ASSERT_EQ(std::system((acl_of + "u:4001:--- " + (dir_ / "svc").string()).c_str()), 0);
        write("other", "auth required pam_deny.so\n");
        const auto checked = check_service((dir_ / "svc").string(), libpam());
        write("other", "auth required pam_permit.so\n");
        ASSERT_EQ(checked.findings.size(), 1U);
        EXPECT_EQ(checked.findings[0].second.severity, tervanauth::admin::Severity::Error);
        EXPECT_THAT(checked.findings[0].second.message,
                    testing::StartsWith("only applications that run as root can read this file"));
        ASSERT_EQ(std::system(("setfacl -b " + (dir_ / "svc").string()).c_str()), 0);
        ASSERT_EQ(::chmod((dir_ / "svc").c_str(), 0644), 0);
        // An entry that shuts nobody out is nobody's alone: every other user
        // still reads the file.
        ASSERT_EQ(std::system((acl_of + "u:nobody:---,m::r " + (dir_ / "svc").string()).c_str()),
                  0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("for user nobody, libpam reads"));
        EXPECT_THAT(said[0],
                    testing::Not(testing::HasSubstr("every application that does not run")));
        ASSERT_EQ(std::system(("setfacl -b " + (dir_ / "svc").string()).c_str()), 0);
        // A group's entry shuts its members out as a user's does; the mask
        // limits what an entry grants; with the mask (the group bits) at 0
        // Linux reads no entry at all, only the other bits.
        ASSERT_EQ(::chmod((dir_ / "svc").c_str(), 0644), 0);
        ASSERT_EQ(std::system((acl_of + "g:4001:--- " + (dir_ / "svc").string()).c_str()), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("the members of group"));
        ASSERT_EQ(std::system(("setfacl -b " + (dir_ / "svc").string()).c_str()), 0);
        ASSERT_EQ(std::system((acl_of + "u:4001:r,m::x " + (dir_ / "svc").string()).c_str()), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("for user 4001, libpam reads"));
        ASSERT_EQ(std::system(("setfacl -b " + (dir_ / "svc").string()).c_str()), 0);
        ASSERT_EQ(::chmod((dir_ / "svc").c_str(), 0644), 0);
        ASSERT_EQ(std::system((acl_of + "u:4001:---,m::--- " + (dir_ / "svc").string()).c_str()),
                  0);
        EXPECT_THAT(findings_of("svc"), testing::IsEmpty()) << "a mask of 0: no entry is read";
        ASSERT_EQ(std::system(("setfacl -b " + (dir_ / "svc").string()).c_str()), 0);
        ASSERT_EQ(::chmod((dir_ / "svc").c_str(), 0644), 0);
    }
    const auto group = tervanauth::admin::group_by_id(100); // Debian's "users"
    if (group) {
        ASSERT_EQ(::chown((dir_ / "svc").c_str(), 0, 100), 0);
        ASSERT_EQ(::chmod((dir_ / "svc").c_str(), 0640), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("for every application that does not run as root "
                                                "or as a member of group " +
                                                group->name + ", libpam reads"));
    }

    write("outer", "auth include inner\n");
    write("inner", line);
    std::filesystem::permissions(dir_ / "inner", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
    said = findings_of("outer");
    ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
    EXPECT_THAT(said[0], testing::HasSubstr("inner root-only-include: only applications that run "
                                            "as root can read this included file (mode 0600)"));
    EXPECT_EQ(check_service((dir_ / "outer").string(), libpam()).findings.at(0).second.line, 0U)
        << "a finding of the whole file";

    // A group's read bit is its members' only where the group bits grant it:
    // a 0600 file of group 100 is root's alone.
    write("svc", line);
    ASSERT_EQ(::chown((dir_ / "svc").c_str(), 0, 100), 0);
    ASSERT_EQ(::chmod((dir_ / "svc").c_str(), 0600), 0);
    said = findings_of("svc");
    ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
    EXPECT_THAT(said[0], testing::HasSubstr("only applications that run as root can read"));
    // A 0644 file in a directory others cannot search is root's alone too.
    std::filesystem::create_directory(dir_ / "closed");
    ASSERT_EQ(::chmod((dir_ / "closed").c_str(), 0700), 0);
    write("closed/svc", line);
    ASSERT_EQ(::chmod((dir_ / "closed/svc").c_str(), 0644), 0);
    said = findings_of("closed/svc");
    ASSERT_FALSE(said.empty());
    EXPECT_THAT(said[0], testing::HasSubstr("only applications that run as root can read"));
}

// Who reads a file is what the kernel answers for each kind of application
// it tells apart: the owning group judged by the group bits though others
// may read, a named user or group reading a file no one else reads, and a
// directory on the way that stops the others.
TEST_F(ServiceStackTest, EachReaderAsTheKernelJudgesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can open a file as another user";
    const std::string line = "auth required " + module_ + "\n";
    const auto findings_of = [&](const std::string &service) {
        std::vector<std::string> said;
        for (const auto &[file, finding] :
             check_service((dir_ / service).string(), libpam()).findings)
            said.push_back(std::string(finding.severity == tervanauth::admin::Severity::Error
                                           ? "error "
                                           : "warning ") +
                           finding.code + ": " + finding.message);
        return said;
    };
    write("other", "auth required pam_permit.so\n");
    write("svc", line);
    const std::string svc = (dir_ / "svc").string();

    // 0604 root:4242: the group's members are judged by the group bits and
    // cannot read it; libpam reads "other" for them, which lets them in.
    ASSERT_EQ(::chown(svc.c_str(), 0, 4242), 0);
    ASSERT_EQ(::chmod(svc.c_str(), 0604), 0);
    auto said = findings_of("svc");
    ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
    EXPECT_THAT(said[0], testing::StartsWith("error root-only-service: not every application can "
                                             "read this file (mode 0604): for the members of "
                                             "group 4242, libpam reads"));

    const bool acls = std::system("command -v setfacl >/dev/null") == 0;
    if (acls) {
        // 0600 with an entry granting user 4001, and 0640 root:root with one
        // granting group 4242: read by them, so not root's alone.
        ASSERT_EQ(::chown(svc.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(svc.c_str(), 0600), 0);
        ASSERT_EQ(std::system(("setfacl -m u:4001:r " + svc).c_str()), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("not every application can read this file"));
        EXPECT_THAT(said[0], testing::HasSubstr("for every application that does not run as root "
                                                "or as user 4001, libpam reads"));
        ASSERT_EQ(std::system(("setfacl -b " + svc).c_str()), 0);
        ASSERT_EQ(::chmod(svc.c_str(), 0640), 0);
        ASSERT_EQ(std::system(("setfacl -m g:4242:r " + svc).c_str()), 0);
        said = findings_of("svc");
        ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
        EXPECT_THAT(said[0], testing::HasSubstr("for every application that does not run as root "
                                                "or as a member of group 4242, libpam reads"));
        ASSERT_EQ(std::system(("setfacl -b " + svc).c_str()), 0);
    }

    // The directory 0750 root:4242 stops the others, not the file's mode.
    ASSERT_EQ(::chmod(svc.c_str(), 0644), 0);
    ASSERT_EQ(::chown(dir_.c_str(), 0, 4242), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0750), 0);
    said = findings_of("svc");
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir_.c_str(), 0, 0), 0);
    ASSERT_EQ(said.size(), 1U) << testing::PrintToString(said);
    EXPECT_THAT(said[0], testing::HasSubstr("not every application can read this file (the "
                                            "directory " +
                                            dir_.string() +
                                            ", mode 0750): for every application that does not "
                                            "run as root or as a member of group 4242"));
}

// A client's other form missing from /etc/pam.d is looked for where libpam
// looks next.
TEST_F(ServiceStackTest, AMissingSiblingIsLookedForInTheVendorDirectory)
{
    write("sudo", "account required " + module_ + "\n");
    std::filesystem::create_directory(dir_ / "vendor");
    write("vendor/sudo-i", "account required pam_permit.so\n");
    std::vector<std::string> codes;
    for (const auto &[file, finding] : check_service((dir_ / "sudo").string(), libpam()).findings)
        if (finding.severity == tervanauth::admin::Severity::Error)
            codes.push_back(std::filesystem::path(file).parent_path().filename().string() + "/" +
                            std::filesystem::path(file).filename().string() + " " + finding.code);
    EXPECT_EQ(codes, std::vector<std::string>{"vendor/sudo-i sibling-skips"});
}

// common-account as pam-auth-update writes it with Debian's unix profile and
// SSSD's or nslcd's (libpam-ldapd) profile beside it: the module after the
// include is passed by pam_localuser for every local user, before it the
// refusal stands under both.
TEST_F(ServiceStackTest, PlacementUnderPamAuthUpdateProfiles)
{
    for (const char *module : {"pam_localuser.so", "pam_sss.so", "pam_ldap.so"})
        write(module, kSharedObject);
    const std::string unix_lines =
        "account\t[success=1 new_authtok_reqd=done default=ignore]\tpam_unix.so\n"
        "account\trequisite\t\t\tpam_deny.so\n"
        "account\trequired\t\t\tpam_permit.so\n";
    const std::string sss = unix_lines +
                            "account\tsufficient\t\t\tpam_localuser.so\n"
                            "account\t[default=bad success=ok user_unknown=ignore]\tpam_sss.so\n";
    const std::string ldap = unix_lines +
                             "account\t[success=ok new_authtok_reqd=done ignore=ignore "
                             "user_unknown=ignore authinfo_unavail=ignore default=bad]\t"
                             "pam_ldap.so minimum_uid=1000\n";
    const std::string gate = "account required " + module_ + "\n";
    for (const auto &[profile, common] : {std::pair{"sss", sss}, std::pair{"ldap", ldap}}) {
        write("common-account", common);
        const auto after = errors_of("@include common-account\n" + gate);
        EXPECT_EQ(after.size(), profile == std::string("sss") ? 1U : 0U) << profile;
        if (profile == std::string("sss")) {
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after[0], "common-account:4 bypass");
        }
        EXPECT_EQ(errors_of(gate + "@include common-account\n"), std::vector<std::string>{})
            << profile << ": the module before the include";
    }
}

// Groups from a directory without grouplist cost a search per item.
TEST_F(ServiceStackTest, DirectoryGroupsWithoutGrouplistAreWarnedAbout)
{
    const auto warned = [&](const std::string &nsswitch, const std::string &words) {
        write("nsswitch.conf", nsswitch);
        write("svc", "auth required " + module_ + words + "\n");
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam()).findings)
            if (finding.code == "no-grouplist")
                return true;
        return false;
    };
    EXPECT_TRUE(warned("passwd: files sss\ngroup: files sss\n", ""));
    EXPECT_TRUE(warned("group: files [SUCCESS=merge] ldap\n", ""));
    EXPECT_FALSE(warned("group: files sss\n", " grouplist"));
    EXPECT_FALSE(warned("passwd: files sss\ngroup: files systemd\n", ""));
    // The first listing as libpam reads the file, whatever its group.
    write("nsswitch.conf", "group: files sss\n");
    write("svc", "account required " + module_ + " grouplist\nauth required " + module_ +
                     "\nsession required " + module_ + "\n");
    bool warned_first = false;
    for (const auto &[file, finding] : check_service((dir_ / "svc").string(), libpam()).findings)
        warned_first = warned_first || finding.code == "no-grouplist";
    EXPECT_FALSE(warned_first);
}

TEST_F(ServiceStackTest, APathWithControlBytesIsShownEscaped)
{
    write("svc", "auth required " + (dir_ / "pam_tervanauth.so").string() + " /etc/x.tab\r\n");
    const auto checked = check_service((dir_ / "svc").string(), libpam());
    ASSERT_EQ(checked.findings.size(), 1U);
    EXPECT_NE(checked.findings[0].second.message.find("\"/etc/x.tab\\x0d\" does not exist"),
              std::string::npos)
        << checked.findings[0].second.message;
}

// Each way past the gate is its own error, and a gate that is bypassed is
// not warned about besides: the module's weak control and a reset after
// its refusal are both named; a listing again names the group of both.
TEST_F(ServiceStackTest, EachWayPastTheGateIsNamedOnce)
{
    const auto findings_of = [&](const std::string &text) {
        write("svc", text);
        std::vector<std::string> said;
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam()).findings)
            said.push_back(
                (finding.severity == tervanauth::admin::Severity::Error ? "error " : "warning ") +
                std::to_string(finding.line) + " " + finding.code);
        return said;
    };
    using Said = std::vector<std::string>;
    EXPECT_EQ(findings_of("auth sufficient " + module_ + "\nauth required pam_permit.so\n"),
              Said{"error 1 weak-control"});
    EXPECT_EQ(findings_of("auth optional " + module_ +
                          "\nauth [default=reset] pam_permit.so\nauth required pam_permit.so\n"),
              (Said{"error 1 weak-control", "error 2 refusal-reset"}));
    EXPECT_EQ(findings_of("auth sufficient " + module_ + "\n"), Said{"warning 1 weak-control"})
        << "nothing after it lets the user through";
    EXPECT_EQ(findings_of("auth [success=ok] " + module_ + "\n"), Said{})
        << "a bracket without default fails every other value";
    write("svc", "auth [success=ok auth_err=1 default=bad] " + module_ +
                     "\nauth required pam_deny.so\nauth required pam_permit.so\n");
    EXPECT_THAT(check_service((dir_ / "svc").string(), libpam()).findings.at(0).second.message,
                testing::HasSubstr("treats the module's refusal as \"1\", and the stack then "
                                   "succeeds"));

    write("svc", "account required " + module_ + "\naccount required " + module_ + "\n");
    const auto checked = check_service((dir_ / "svc").string(), libpam());
    ASSERT_EQ(checked.findings.size(), 1U);
    EXPECT_EQ(checked.findings[0].second.severity, tervanauth::admin::Severity::Error);
    EXPECT_THAT(checked.findings[0].second.message,
                testing::HasSubstr("listed again (under account, first under account at "));
}

// A gate that does not load says why: the first of libpam's places that
// holds the file decides, and a module in none is no file at all.
TEST_F(ServiceStackTest, AGateThatDoesNotLoadSaysWhy)
{
    std::string other_class = kSharedObject;
    other_class[4] = other_class[4] == 2 ? 1 : 2;
    std::filesystem::create_directory(dir_ / "modules");
    std::filesystem::create_directory(dir_ / "isa");
    write("modules/pam_tervanauth.so", other_class);
    write("svc", "auth required pam_tervanauth.so " + (dir_ / "t.tab").string() + "\n");
    const auto reason = [&](const std::string &module_dir) {
        Libpam places = libpam();
        places.module_dir = (dir_ / module_dir).string();
        for (const auto &[file, finding] : check_service((dir_ / "svc").string(), places).findings)
            if (finding.code == "no-module")
                return finding.message;
        return std::string();
    };
    // The loader's own words.
    const std::string another = "does not load (wrong ELF class: ELFCLASS";
    EXPECT_THAT(reason("modules"), testing::HasSubstr(another)) << "nothing in the second place";
    write("isa/pam_tervanauth.so", kSharedObject.substr(0, kSharedObject.size() / 2));
    EXPECT_THAT(reason("modules"), testing::HasSubstr(another)) << "one cut short second";
    std::filesystem::remove(dir_ / "isa" / "pam_tervanauth.so");
    EXPECT_THAT(reason("nowhere"),
                testing::HasSubstr("does not load (no such file, or not a shared object)"));
}

// A finding about a file as a whole names no line: its service name, who
// can read it, the sibling service it lacks or that skips the gate, a
// release that gives up on it.
TEST_F(ServiceStackTest, AFindingAboutAWholeFileNamesNoLine)
{
    using Said = std::vector<std::string>;
    const std::string line = "auth required " + module_ + "\n";
    write("EngineMonitor", line);
    EXPECT_EQ(placed_findings("EngineMonitor", LibpamRelease::V1_5),
              Said{"EngineMonitor:0 service-name-case"});
    write("sudo", "account sufficient pam_rootok.so\naccount required " + module_ + "\n");
    EXPECT_EQ(placed_findings("sudo", LibpamRelease::V1_5), Said{"sudo:0 sibling-missing"});
    write("sudo-i", "account required pam_permit.so\n");
    EXPECT_EQ(placed_findings("sudo", LibpamRelease::V1_5), Said{"sudo-i:0 sibling-skips"});
    // 1.7 counts every include: 16 deep, it gives up on the service that
    // 1.5 reads, with the same lines.
    for (int link = 1; link <= 16; ++link)
        write("chain" + std::to_string(link),
              link < 16 ? "@include chain" + std::to_string(link + 1) + "\n" : "");
    write("deep", line + "@include chain1\n");
    EXPECT_EQ(placed_findings("deep", LibpamRelease::V1_5), Said{"deep:0 release-differs"});
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can open a file as another user";
    write("svc", line);
    std::filesystem::permissions(dir_ / "svc", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write);
    EXPECT_EQ(placed_findings("svc", LibpamRelease::V1_5), Said{"svc:0 root-only-service"});
}

// A finding names the physical line its logical line begins on, as each
// release counts them: past a line 1.5 reads in two parts, after a line
// 1.7 ends, after a blank line continued.
TEST_F(ServiceStackTest, AFindingNamesTheLineItBeginsOn)
{
    const auto lines_of = [&](const std::string &text, LibpamRelease release) {
        write("svc", text);
        std::vector<std::string> said;
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam(release)).findings)
            if (finding.code != "release-differs")
                said.push_back(std::to_string(finding.line) + " " + finding.code);
        return said;
    };
    using Said = std::vector<std::string>;
    const std::string head = "auth optional pam_permit.so ";
    EXPECT_EQ(lines_of(head + std::string(1100, 'x') + "\nauth requird " + module_ + "\n",
                       LibpamRelease::V1_5),
              (Said{"1 unknown-type", "1 no-control", "1 no-module", "2 unknown-control"}));
    EXPECT_EQ(lines_of("auth required " + module_ + "\nauth requird pam_permit.so\n",
                       LibpamRelease::V1_7),
              Said{"2 unknown-control"});
    EXPECT_EQ(lines_of("   \\\nauth requird pam_permit.so\n", LibpamRelease::V1_7),
              (Said{"2 unknown-control", "0 not-listed"}));
}

// 1.5 reads a logical line into a 1,024-byte buffer: continued lines that
// leave it one byte are read to that byte; ones that fill it end the file
// (libpam would read no further), and the check with it.
TEST_F(ServiceStackTest, ContinuedLinesThatFillLibpam15sBuffer)
{
    std::string first = "auth optional pam_permit.so ";
    first += std::string(500 - first.size(), 'x') + "\\\n";
    const std::string gate = "auth required " + module_ + "\n";
    write("svc", first + std::string(520, 'y') + "\\\nw\n" + gate);
    auto checked = check_service((dir_ / "svc").string(), libpam());
    EXPECT_TRUE(checked.findings.empty()) << checked.findings.at(0).second.message;
    write("svc", first + std::string(521, 'y') + "\\\n" + gate);
    checked = check_service((dir_ / "svc").string(), libpam());
    ASSERT_FALSE(checked.findings.empty());
    EXPECT_EQ(checked.findings[0].second.code, "line-assembly");
}

// Where no include directory is there, a relative include fails its line:
// a sufficient line after it does not end the stack.
TEST_F(ServiceStackTest, AnIncludeWithNoDirectoryToFindItIn)
{
    write("svc", "auth include common-auth\nauth sufficient pam_permit.so\nauth required " +
                     module_ + "\n");
    Libpam no_includes = libpam();
    no_includes.include_dir = (dir_ / "none").string();
    std::vector<std::string> codes;
    for (const auto &[file, finding] : check_service((dir_ / "svc").string(), no_includes).findings)
        if (finding.severity == tervanauth::admin::Severity::Error)
            codes.push_back(finding.code);
    EXPECT_EQ(codes, std::vector<std::string>{"no-include"});
}

// The client's other form is judged for what it adds: its own findings
// (a second listing in its own file among them), its tables; a service
// that does not list the module has no sibling to reach it.
TEST_F(ServiceStackTest, TheOtherFormsFindingsAndTablesAreItsOwn)
{
    using Said = std::vector<std::string>;
    const std::string gate = "account sufficient pam_rootok.so\naccount required " + module_ + "\n";
    write("sudo", "account required pam_permit.so\n");
    EXPECT_EQ(placed_findings("sudo"), Said{"sudo:0 not-listed"}) << "no sibling is looked for";
    write("sudo", gate);
    write("other", "account required pam_permit.so\n");
    EXPECT_EQ(placed_findings("sudo"), Said{"sudo:0 sibling-missing"})
        << "libpam's fallback to other is not sudo -i's own file";
    std::filesystem::remove(dir_ / "other");
    write("sudo-i", "account required pam_permit.so\n");
    const auto skips = check_service((dir_ / "sudo").string(), libpam()).findings;
    ASSERT_EQ(skips.size(), 1U);
    EXPECT_THAT(skips[0].second.message,
                testing::HasSubstr("sudo -i reads " + (dir_ / "sudo-i").string() +
                                   ", whose account stack does not reach pam_tervanauth"));
    write("sudo-i", "account include sudo\naccount required " + module_ + "\n");
    EXPECT_EQ(placed_findings("sudo"), Said{"sudo-i:2 listed-again"})
        << "sudo -i's own second listing";
    write("sudo-i", "account sufficient pam_rootok.so\naccount required " + module_ +
                        "\naccount include sudo\n");
    EXPECT_EQ(placed_findings("sudo"), Said{})
        << "the listing in sudo is said where sudo is checked, not as sudo -i's";
    write("t2.tab", "monitor\tNOPROMPTGROUPS=operators\n");
    write("sudo-i", "account sufficient pam_rootok.so\naccount required " +
                        (dir_ / "pam_tervanauth.so").string() + " " + (dir_ / "t2.tab").string() +
                        "\n");
    EXPECT_EQ(check_service((dir_ / "sudo").string(), libpam()).tables,
              (std::vector<std::string>{(dir_ / "t.tab").string(), (dir_ / "t2.tab").string()}));
}

// Where one release reads more lines than the other, the first line that
// differs is named, whichever release reads it.
TEST_F(ServiceStackTest, TheLineWhereTheReleasesPartIsNamed)
{
    // Past its 1,023rd byte 1.5 begins a new line; 1.7 reads the rest as the
    // comment it is part of.
    const std::string head = "auth required pam_permit.so #";
    write("svc", "auth required " + module_ + "\n" + head + std::string(1023 - head.size(), 'x') +
                     "auth required pam_deny.so\n");
    for (const LibpamRelease release : {LibpamRelease::V1_5, LibpamRelease::V1_7}) {
        std::vector<std::string> said;
        for (const auto &[file, finding] :
             check_service((dir_ / "svc").string(), libpam(release)).findings)
            if (finding.code == "release-differs")
                said.push_back(std::to_string(finding.line) + " " + finding.message.substr(0, 60));
        EXPECT_THAT(said, testing::ElementsAre(testing::StartsWith("2 ")))
            << static_cast<int>(release);
    }
    // Only the jump number's reading differs: 1.5 wraps it, 1.7 refuses it.
    write("svc", "auth [success=4294967297 default=ignore] pam_permit.so\nauth required " +
                     module_ + "\n");
    bool said = false;
    for (const auto &[file, finding] : check_service((dir_ / "svc").string(), libpam()).findings)
        said = said || (finding.code == "release-differs" && finding.line == 1);
    EXPECT_TRUE(said);
    // And where only a word differs: 1.5 reads on past a comment line in a
    // continuation, 1.7 ends the line there.
    write("svc", "auth required pam_permit.so a \\\n# c\n b\nauth required " + module_ + "\n");
    said = false;
    for (const auto &[file, finding] : check_service((dir_ / "svc").string(), libpam()).findings)
        said = said || (finding.code == "release-differs" && finding.line == 1);
    EXPECT_TRUE(said);
}

// The walk takes from its caller what each module may return; a value
// libpam does not dispatch on (PAM_INCOMPLETE hands the call back to the
// application, which resumes it at the same module; a value past the last)
// leads to no success, whatever the line would do with it.
TEST(StackRunTest, AValueLibpamDoesNotDispatchOnEndsNoWalk)
{
    using namespace tervanauth::admin;
    const auto line = [](const char *control) {
        StackEntry entry;
        entry.actions = parse_control_word(control, LibpamRelease::V1_5, nullptr);
        return entry;
    };
    // The first line jumps over the refusal on every value, the last grants.
    const std::vector<StackEntry> chain = {line("default=1"), line("default=die"),
                                           line("success=ok default=bad")};
    const auto returning = [](int first) {
        return [first](std::size_t entry) {
            return std::vector<int>{entry == 0 ? first : entry == 1 ? kPamAuthErr : kPamSuccess};
        };
    };
    EXPECT_TRUE(successful_run(chain, returning(kPamIgnore))) << "the jump itself is walked";
    for (const int value : {kPamIncomplete, kPamReturnValues})
        EXPECT_FALSE(successful_run(chain, returning(value))) << value;
}

} // namespace
