// The PAM boundary: the entry points, the exported prompt_return, prog_name,
// and the access decision's questions bound to libpam. The decision itself is
// in decision.cpp, the caution confirmation in confirmation.cpp.
#include "pam_tervanauth.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <sys/auxv.h>
#include <unistd.h>

extern char **environ;

#include <security/pam_modules.h>
#include <security/pam_modutil.h>

#include "audit.h"
#include "caution.h"
#include "confirmation.h"
#include "confirmed_caution.h"
#include "debug_report.h"
#include "decision.h"
#include "fetched_groups.h"
#include "program_name.h"
#include "remote_login.h"

// Null unless the host names itself. A host that defines and exports
// prog_name wins because the executable comes first in the dynamic linker's
// symbol lookup and the module's reference stays preemptible (default
// visibility, listed in the export map); `weak` only keeps a static link with
// a host's definition from clashing.
extern "C" {
__attribute__((weak)) char *prog_name = nullptr;
}

namespace
{

using tervanauth::Decision;
using tervanauth::Verdict;

constexpr std::size_t kHostNameSize = 256;
constexpr long kRefusalPauseNs = 50'000'000;

// Whether `entry` ("NAME=value") sets the variable `name`.
bool sets(const char *entry, std::string_view name)
{
    for (const char c : name)
        if (*entry++ != c)
            return false;
    return *entry == '=';
}

// What the process's environment and kernel say about this call.
struct CallSetting {
    CallSetting()
    {
        // One pass over the environment for the three variables: each getenv
        // would walk it again. The module only reads the environment; writing
        // it is the host's matter.
        bool debug_asked = false;
        for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            ssh.client = ssh.client || sets(*entry, "SSH_CLIENT");
            ssh.connection = ssh.connection || sets(*entry, "SSH_CONNECTION");
            debug_asked = debug_asked || sets(*entry, "TERVAN_LDAP_DEBUG");
        }
        debug = !secure_execution && debug_asked;
    }

    // In a setuid, setgid or capability-raising host the environment and argv
    // are the caller's, not the process owner's: the debug report would show
    // rows of a table the caller may not read, so it is off (as secure_getenv
    // would have it), the program is named by the kernel's record, and logind
    // decides whether the login is remote when it knows the session.
    bool secure_execution = ::getauxval(AT_SECURE) != 0;
    tervanauth::SshVariables ssh;
    bool debug = false;
};

// Where the login came from: the environment, and the kernel's and the
// session manager's records, which are files to read.
tervanauth::LoginOrigin find_login_origin(const CallSetting &setting)
{
    tervanauth::SessionId session{};
    const bool session_known = tervanauth::logind_session(session);
    tervanauth::SessionField session_field = tervanauth::SessionField::None;
    const tervanauth::SessionRemote session_remote =
        session_known
            ? tervanauth::logind_session_remote(session, "/run/systemd/sessions", &session_field)
            : tervanauth::SessionRemote::NotKnown;
    // Whether logind places every login matters only for a setuid caller it
    // does not place.
    const bool logind_places_logins = setting.secure_execution &&
                                      session_remote == tervanauth::SessionRemote::NotKnown &&
                                      tervanauth::systemd_booted();
    return tervanauth::login_origin(setting.secure_execution, setting.ssh, session_known, session,
                                    session_remote, logind_places_logins, session_field);
}

// libc's group lookups for "grouplist".
tervanauth::GroupLookups group_lookups_in_process()
{
    tervanauth::GroupLookups lookups;
    lookups.group_list = ::getgrouplist;
    lookups.group_by_name = ::getgrnam_r;
    lookups.group_by_id = ::getgrgid_r;
    return lookups;
}

// Runs the decision with its questions asked of libpam, or with "grouplist"
// the group questions answered from the user's groups fetched once.
void decide_through_libpam(pam_handle_t *pamh, const tervanauth::ModuleArguments &arguments,
                           const CallSetting &setting, bool remote, Decision &decision)
{
    std::array<char, tervanauth::kLongestProgramName + 1> programName{};
    const tervanauth::Naming naming = tervanauth::name_this_program(
        prog_name, setting.secure_execution, programName.data(), programName.size());

    const auto user = [&]() -> const char * {
        const char *name = nullptr;
        return pam_get_user(pamh, &name, nullptr) == PAM_SUCCESS ? name : nullptr;
    };
    // The entry stays libpam's until pam_end.
    const passwd *account = nullptr;
    const auto has_passwd_entry = [&](const char *name) {
        account = pam_modutil_getpwnam(pamh, name);
        return account != nullptr;
    };
    const tervanauth::GroupLookups lookups =
        arguments.grouplist ? group_lookups_in_process() : tervanauth::GroupLookups{};
    std::optional<tervanauth::FetchedGroups> fetched;
    // The user's groups, from the first group question on; null when libpam
    // is to answer.
    const auto user_groups = [&]() -> tervanauth::FetchedGroups * {
        if (!fetched && lookups.complete() && account != nullptr)
            fetched.emplace(lookups, account->pw_name, account->pw_gid);
        return fetched ? &*fetched : nullptr;
    };
    const auto in_group_by_id = [&](const char *name, gid_t gid) {
        if (tervanauth::FetchedGroups *groups = user_groups())
            return groups->in_group_by_id(gid);
        return pam_modutil_user_in_group_nam_gid(pamh, name, gid) != 0;
    };
    const auto in_group_by_name = [&](const char *name, const char *group) {
        if (tervanauth::FetchedGroups *groups = user_groups())
            return groups->in_group_by_name(group);
        return pam_modutil_user_in_group_nam_nam(pamh, name, group) != 0;
    };
    const auto row_found = [&](const char *program, const AUTHINFO &row) {
        if (setting.debug)
            tervanauth::report_lists(program, row);
    };
    tervanauth::decide_access({arguments.tables(), remote, programName.data(), naming},
                              {user, has_passwd_entry, in_group_by_id, in_group_by_name, row_found},
                              decision);
}

int run_access_decision(pam_handle_t *pamh, int argc, const char **argv,
                        tervanauth::CallStage stage, const char *choice)
{
    tervanauth::begin_call(pamh, stage);
    const CallSetting setting;
    const tervanauth::ModuleArguments arguments = tervanauth::parse_module_arguments(argc, argv);
    // With one table the login's origin cannot change the verdict: its
    // records are read only where two tables are given, or where the debug
    // report or an audit record names it.
    const bool two_tables = arguments.table_count == 2;
    std::optional<tervanauth::LoginOrigin> login;
    if (two_tables)
        login = find_login_origin(setting);
    Decision local;
    decide_through_libpam(pamh, arguments, setting, login && login->remote, local);
    // Where the caller is is not known: the remote table's verdict counts
    // too, and the stricter of the two decides (refused, then caution).
    Decision remote;
    const bool both = two_tables && login->unknown;
    if (both)
        decide_through_libpam(pamh, arguments, setting, true, remote);
    const Decision &decision = both ? tervanauth::stricter_decision(local, remote) : local;
    const bool recorded = arguments.audit && decision.verdict != Verdict::Granted;
    if (!login && (setting.debug || recorded))
        login = find_login_origin(setting);
    if (setting.debug) {
        std::array<char, 128> described{}; // the longest with a session id of 31 characters
        tervanauth::describe_login(*login, described.data(), described.size());
        tervanauth::report_decision(decision, described.data());
    }
    const tervanauth::LoginOrigin unread_login;
    const tervanauth::AuditTrail audit(pamh, arguments.audit, login ? *login : unread_login,
                                       setting.secure_execution, choice);

    switch (decision.verdict) {
    case Verdict::Granted:
        return PAM_SUCCESS;
    case Verdict::Caution: {
        // Asked once a use: the same user, program and row, confirmed at an
        // earlier call of this use, are not asked again.
        const tervanauth::CautionKey key{decision.user(), decision.program.data(), decision.table,
                                         decision.line};
        if (tervanauth::confirmed_earlier(pamh, key))
            return PAM_SUCCESS;
        std::array<char, kHostNameSize> hostname{};
        if (::gethostname(hostname.data(), hostname.size() - 1) != 0)
            hostname[0] = '\0';
        hostname.back() = '\0';
        const auto declined = [&](bool may_wait) {
            audit.record("caution declined", decision, nullptr, may_wait);
        };
        if (tervanauth::confirm_or_exit(pamh, tervanauth::kCautionText, hostname.data(),
                                        decision.user(), decision.program.data(),
                                        declined) == tervanauth::Confirmation::Confirmed) {
            audit.record("caution confirmed", decision);
            tervanauth::remember_confirmation(pamh, key, stage);
            return PAM_SUCCESS;
        }
        audit.record("refused", decision, "no memory for the caution");
        return PAM_AUTH_ERR;
    }
    case Verdict::Refused:
        break;
    }
    audit.record("refused", decision, tervanauth::reason_text(decision.reason));
    if (tervanauth::refusal_pauses(decision)) {
        // One sleep call: a signal that cuts it short is not resumed.
        const timespec pause{0, kRefusalPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    return PAM_AUTH_ERR;
}

// The module is built without exceptions and allocates only through the C
// library, checking every result: nothing can be thrown into the host, and a
// failed allocation refuses.
// `choice` names the PAM call for the audit record, as libpam names it.
int decide(pam_handle_t *pamh, int argc, const char **argv, tervanauth::CallStage stage,
           const char *choice) noexcept
{
    return run_access_decision(pamh, argc, argv, stage, choice);
}

} // namespace

extern "C" int prompt_return(pam_handle_t *pamh, char *resp, const char *source,
                             const char *hostname, const char *username, const char *command)
{
    (void)resp; // only a slot: the answer is released by the module
    return tervanauth::confirm_or_exit(pamh, source, hostname, username, command,
                                       [](bool /*may_wait*/) {}) ==
                   tervanauth::Confirmation::Confirmed
               ? PAM_SUCCESS
               : PAM_AUTH_ERR;
}

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv, tervanauth::CallStage::Authenticate, "auth");
}

// Credentials are not this module's business.
PAM_EXTERN int pam_sm_setcred(pam_handle_t *, int, int, const char **)
{
    return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv, tervanauth::CallStage::Account, "account");
}

PAM_EXTERN int pam_sm_open_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv, tervanauth::CallStage::OpenSession, "session");
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv, tervanauth::CallStage::CloseSession, "session");
}

// libpam calls the password stack twice, first with PAM_PRELIM_CHECK.
PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    const tervanauth::CallStage stage = (flags & PAM_PRELIM_CHECK) != 0
                                            ? tervanauth::CallStage::PasswordCheck
                                            : tervanauth::CallStage::PasswordUpdate;
    return decide(pamh, argc, argv, stage, "chauthtok");
}

} // extern "C"
