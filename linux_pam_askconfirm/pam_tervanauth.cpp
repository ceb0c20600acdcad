// The PAM entry points and the access decision they run: may this user run
// this program here, at once, after confirming the caution, or not at all.
#include "pam_tervanauth.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <security/pam_ext.h>
#include <security/pam_modutil.h>

#include "group_list.h"
#include "psinfo.h"

// Weak, so that a host's exported definition takes precedence; default
// visibility keeps the module's reference preemptible.
extern "C" {
__attribute__((weak)) char *prog_name = nullptr;
}

namespace
{

using tervanauth::ScopedAuthInfo;

constexpr std::size_t kProgramNameSize = tervanauth::kLongestProgramName + 1;
constexpr std::size_t kHostNameSize = 256;
constexpr long kRefusalPauseNs = 50'000'000;
constexpr long kExitPauseNs = 500'000'000;
constexpr int kDeclinedExitStatus = 7;

// One sleep call: a signal that cuts it short is not resumed.
void pause_for(long nanoseconds)
{
    const timespec pause{0, nanoseconds};
    ::nanosleep(&pause, nullptr);
}

const char *table_path(int argc, const char **argv, bool is_remote_login)
{
    if (argc == 1)
        return argv[0];
    if (argc == 2)
        return is_remote_login ? argv[1] : argv[0];
    return nullptr;
}

void name_program(std::array<char, kProgramNameSize> &programName)
{
    if (prog_name != nullptr) {
        const std::size_t length = strnlen(prog_name, programName.size() - 1);
        std::memcpy(programName.data(), prog_name, length);
        programName[length] = '\0';
    } else {
        // On failure the name is left empty, which no row matches but a row
        // whose line begins with a TAB.
        tervanauth::get_program_name(0, programName.data(), static_cast<short>(programName.size()));
    }
}

bool user_in_group_list(pam_handle_t *pamh, const char *user, const char *list)
{
    return tervanauth::group_list_has_member(
        list, [&](gid_t gid) { return pam_modutil_user_in_group_nam_gid(pamh, user, gid) != 0; },
        [&](const char *group) {
            return pam_modutil_user_in_group_nam_nam(pamh, user, group) != 0;
        });
}

void report_lists(const char *programName, const AUTHINFO &row)
{
    (void)std::fprintf(stderr,
                       "DEBUG: [%s] Groups granted access without prompt: %s\n"
                       "DEBUG: [%s] Groups granted access but prompted first:%s\n\n",
                       programName, row.nopromptgroups != nullptr ? row.nopromptgroups : "None",
                       programName, row.promptgroups != nullptr ? row.promptgroups : "None");
}

int refuse()
{
    pause_for(kRefusalPauseNs);
    return PAM_AUTH_ERR;
}

int run_access_decision(pam_handle_t *pamh, int argc, const char **argv)
{
    // The module only reads the environment; writing it is the host's matter.
    const bool is_remote_login =
        std::getenv("SSH_CLIENT") != nullptr;                       // NOLINT(concurrency-mt-unsafe)
    const bool debug = std::getenv("TERVAN_LDAP_DEBUG") != nullptr; // NOLINT(concurrency-mt-unsafe)

    std::array<char, kProgramNameSize> programName{};
    name_program(programName);
    const std::size_t pnlen = strnlen(programName.data(), programName.size());

    const char *path = table_path(argc, argv, is_remote_login);
    if (path == nullptr)
        return refuse();
    ScopedAuthInfo row;
    {
        const tervanauth::FileDescriptor table = tervanauth::open_table(path);
        if (!table ||
            !tervanauth::find_program_entry(table.get(), programName.data(), pnlen, row.get()))
            return refuse();
    }
    if (debug)
        report_lists(programName.data(), *row);

    const char *user = nullptr;
    if (pam_get_user(pamh, &user, nullptr) != PAM_SUCCESS || user == nullptr)
        return refuse();
    if (pam_modutil_getpwnam(pamh, user) == nullptr)
        return PAM_AUTH_ERR;

    if (row->nopromptgroups != nullptr && user_in_group_list(pamh, user, row->nopromptgroups))
        return PAM_SUCCESS;
    if (row->promptgroups != nullptr && user_in_group_list(pamh, user, row->promptgroups)) {
        std::array<char, kHostNameSize> hostname{};
        if (::gethostname(hostname.data(), hostname.size() - 1) != 0)
            hostname[0] = '\0';
        hostname.back() = '\0';
        return prompt_return(pamh, nullptr, tervanauth::kCautionText, hostname.data(), user,
                             programName.data());
    }
    return refuse();
}

// The module is built without exceptions and allocates only through the C
// library, checking every result: nothing can be thrown into the host, and a
// failed allocation refuses.
int decide(pam_handle_t *pamh, int argc, const char **argv) noexcept
{
    return run_access_decision(pamh, argc, argv);
}

[[noreturn]] void end_process()
{
    (void)std::fprintf(stdout, "%s\n", "Exiting.");
    pause_for(kExitPauseNs);
    // A declined caution ends the application itself, through the normal exit
    // path so that its exit handlers run and its output is flushed.
    std::exit(kDeclinedExitStatus); // NOLINT(concurrency-mt-unsafe)
}

} // namespace

extern "C" int prompt_return(pam_handle_t *pamh, char *resp, const char *source,
                             const char *hostname, const char *username, const char *command)
{
    const tervanauth::HeapText question =
        tervanauth::caution_question(source, hostname, username, command);
    if (!question)
        return PAM_AUTH_ERR;
    resp = nullptr;
    const int asked = pam_prompt(pamh, PAM_PROMPT_ECHO_ON, &resp, "%s", question.get());
    const tervanauth::HeapText answer(resp);
    if (asked == PAM_SUCCESS && tervanauth::answer_confirms(answer.get()))
        return PAM_SUCCESS;
    end_process();
}

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv);
}

// Credentials are not this module's business.
PAM_EXTERN int pam_sm_setcred(pam_handle_t *, int, int, const char **)
{
    return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_open_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv);
}

PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *pamh, int, int argc, const char **argv)
{
    return decide(pamh, argc, argv);
}

} // extern "C"
