// The PAM entry points and the access decision they run: may this user run
// this program here, at once, after confirming the caution, or not at all.
#include "pam_tervanauth.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/auxv.h>
#include <syslog.h>
#include <unistd.h>

#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <security/pam_modutil.h>

#include "caution.h"
#include "decision.h"
#include "psinfo.h"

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
constexpr long kExitPauseNs = 500'000'000;
constexpr int kDeclinedExitStatus = 7;

// One sleep call: a signal that cuts it short is not resumed.
void pause_for(long nanoseconds)
{
    const timespec pause{0, nanoseconds};
    ::nanosleep(&pause, nullptr);
}

// Written straight to the descriptor, as an unbuffered stderr would.
// Text from the user's side (a user or program name) made safe for one
// syslog line: control bytes, backslashes and non-ASCII bytes as \xNN, cut to
// fit.
class LogText
{
  public:
    explicit LogText(const char *text)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        std::size_t out = 0;
        for (const char *c = text != nullptr ? text : "?"; *c != '\0'; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            const bool plain = byte > 0x20 && byte < 0x7f && byte != '\\';
            if (out + (plain ? 1 : 4) >= sizeof text_)
                break;
            if (plain) {
                text_[out++] = *c;
            } else {
                text_[out++] = '\\';
                text_[out++] = 'x';
                text_[out++] = kHex[byte >> 4];
                text_[out++] = kHex[byte & 0xf];
            }
        }
        text_[out] = '\0';
    }
    const char *get() const { return text_; }

  private:
    char text_[512];
};

// With the module argument "audit": one authpriv record for each caution
// confirmed or declined and each refusal. A grant at once writes none, and
// the answer's text is never written.
class AuditTrail
{
  public:
    AuditTrail(pam_handle_t *pamh, bool enabled) : pamh_(pamh), enabled_(enabled) {}

    void record(const char *event, const Decision &decision, const char *reason = nullptr) const
    {
        if (!enabled_)
            return;
        const LogText user(decision.user);
        const LogText program(decision.program.data());
        const char *table = decision.table == nullptr ? "none"
                            : decision.remote_table   ? "remote"
                                                      : "local";
        if (reason != nullptr)
            pam_syslog(pamh_, LOG_NOTICE, "%s: user=%s program=%s table=%s reason=%s", event,
                       user.get(), program.get(), table, reason);
        else
            pam_syslog(pamh_, LOG_NOTICE, "%s: user=%s program=%s table=%s", event, user.get(),
                       program.get(), table);
    }

  private:
    pam_handle_t *pamh_;
    bool enabled_;
};

void report_lists(const char *programName, const AUTHINFO &row)
{
    (void)::dprintf(STDERR_FILENO,
                    "DEBUG: [%s] Groups granted access without prompt: %s\n"
                    "DEBUG: [%s] Groups granted access but prompted first:%s\n\n",
                    programName, row.nopromptgroups != nullptr ? row.nopromptgroups : "None",
                    programName, row.promptgroups != nullptr ? row.promptgroups : "None");
}

[[noreturn]] void end_process()
{
    // Status 7 whatever standard output is: a broken pipe must not turn the
    // end into a death by SIGPIPE, here or in the exit handlers.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // What the application has written so far comes first; "Exiting." is
    // then out before the pause, also on a pipe or a file.
    (void)std::fflush(nullptr);
    (void)::dprintf(STDOUT_FILENO, "%s\n", "Exiting.");
    pause_for(kExitPauseNs);
    // A declined caution ends the application itself, through the normal exit
    // path so that its exit handlers run and its output is flushed.
    std::exit(kDeclinedExitStatus); // NOLINT(concurrency-mt-unsafe)
}

enum class CautionAnswer { Confirmed, Declined, NoMemory };

// Asks the caution once. Only an answer beginning with Y or y confirms; a
// failed conversation declines. The answer is released here.
CautionAnswer ask_caution(pam_handle_t *pamh, const char *source, const char *hostname,
                          const char *username, const char *command)
{
    const tervanauth::HeapText question =
        tervanauth::caution_question(source, hostname, username, command);
    if (!question)
        return CautionAnswer::NoMemory;
    char *resp = nullptr;
    const int asked = pam_prompt(pamh, PAM_PROMPT_ECHO_ON, &resp, "%s", question.get());
    const tervanauth::HeapText answer(resp);
    return asked == PAM_SUCCESS && tervanauth::answer_confirms(answer.get())
               ? CautionAnswer::Confirmed
               : CautionAnswer::Declined;
}

int run_access_decision(pam_handle_t *pamh, int argc, const char **argv)
{
    // In a setuid, setgid or capability-raising host the environment and argv
    // are the caller's, not the process owner's: the debug report would show
    // rows of a table the caller may not read, so it is off (as secure_getenv
    // would have it), and the program is named by the kernel's record.
    const bool secure_execution = ::getauxval(AT_SECURE) != 0;
    // The module only reads the environment; writing it is the host's matter.
    const bool is_remote_login =
        std::getenv("SSH_CLIENT") != nullptr; // NOLINT(concurrency-mt-unsafe)
    const bool debug = !secure_execution &&
                       std::getenv("TERVAN_LDAP_DEBUG") != nullptr; // NOLINT(concurrency-mt-unsafe)

    const tervanauth::ModuleArguments arguments = tervanauth::parse_module_arguments(argc, argv);
    const AuditTrail audit(pamh, arguments.audit);

    std::array<char, tervanauth::kLongestProgramName + 1> programName{};
    // An unnamed program stays empty, which the decision refuses.
    (void)tervanauth::name_this_program(prog_name, secure_execution, programName.data(),
                                        programName.size());

    const auto user = [&]() -> const char * {
        const char *name = nullptr;
        return pam_get_user(pamh, &name, nullptr) == PAM_SUCCESS ? name : nullptr;
    };
    const auto has_passwd_entry = [&](const char *name) {
        return pam_modutil_getpwnam(pamh, name) != nullptr;
    };
    const auto in_group_by_id = [&](const char *name, gid_t gid) {
        return pam_modutil_user_in_group_nam_gid(pamh, name, gid) != 0;
    };
    const auto in_group_by_name = [&](const char *name, const char *group) {
        return pam_modutil_user_in_group_nam_nam(pamh, name, group) != 0;
    };
    const auto row_found = [&](const char *program, const AUTHINFO &row) {
        if (debug)
            report_lists(program, row);
    };

    Decision decision;
    tervanauth::decide_access(
        {arguments.table_count, arguments.tables.data(), is_remote_login, programName.data()},
        {user, has_passwd_entry, in_group_by_id, in_group_by_name, row_found}, decision);
    switch (decision.verdict) {
    case Verdict::Granted:
        return PAM_SUCCESS;
    case Verdict::Caution: {
        std::array<char, kHostNameSize> hostname{};
        if (::gethostname(hostname.data(), hostname.size() - 1) != 0)
            hostname[0] = '\0';
        hostname.back() = '\0';
        switch (ask_caution(pamh, tervanauth::kCautionText, hostname.data(), decision.user,
                            decision.program.data())) {
        case CautionAnswer::Confirmed:
            audit.record("caution confirmed", decision);
            return PAM_SUCCESS;
        case CautionAnswer::NoMemory:
            audit.record("refused", decision, "no memory for the caution");
            return PAM_AUTH_ERR;
        case CautionAnswer::Declined:
            break;
        }
        audit.record("caution declined", decision);
        end_process();
    }
    case Verdict::Refused:
        break;
    }
    audit.record("refused", decision, tervanauth::reason_text(decision.reason));
    if (tervanauth::refusal_pauses(decision))
        pause_for(kRefusalPauseNs);
    return PAM_AUTH_ERR;
}

// The module is built without exceptions and allocates only through the C
// library, checking every result: nothing can be thrown into the host, and a
// failed allocation refuses.
int decide(pam_handle_t *pamh, int argc, const char **argv) noexcept
{
    return run_access_decision(pamh, argc, argv);
}

} // namespace

extern "C" int prompt_return(pam_handle_t *pamh, char *resp, const char *source,
                             const char *hostname, const char *username, const char *command)
{
    (void)resp; // only a slot: the answer is released by the module
    switch (ask_caution(pamh, source, hostname, username, command)) {
    case CautionAnswer::Confirmed:
        return PAM_SUCCESS;
    case CautionAnswer::NoMemory:
        return PAM_AUTH_ERR;
    case CautionAnswer::Declined:
        break;
    }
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
