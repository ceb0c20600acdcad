// A caution the user confirmed, kept in the PAM handle for the rest of the
// use it was given in. A use calls libpam's management functions in one
// order: authenticate, account, the password's two passes, open and close
// a session, each at most once, skipping those it does not need. A call
// that comes later in that order than the module's last call on the handle
// belongs to the same use, and the confirmation counts for it; a call that
// does not (a second pam_acct_mgmt, a new pam_authenticate, a daemon's next
// job on a handle kept for hours, a second listing in one group) begins a
// new use, and the caution is asked again. Nothing else tells a module
// where a use begins, so a caution confirmed under account or session is
// never taken past a call that could begin one. It is keyed by the user,
// the program and the table row that asked it; refusals and grants are
// decided afresh at every call.
#ifndef TERVANAUTH_CONFIRMED_CAUTION_H
#define TERVANAUTH_CONFIRMED_CAUTION_H

#include <cstddef>

struct pam_handle;

namespace tervanauth
{

// What asked the caution: the user, the program, the table and its row's line.
struct CautionKey {
    const char *user = nullptr;
    const char *program = nullptr;
    const char *table = nullptr;
    std::size_t line = 0;
};

// The module's calls in the order of one use.
enum class CallStage {
    Authenticate,
    Account,
    PasswordCheck,  // pam_chauthtok's first pass (PAM_PRELIM_CHECK)
    PasswordUpdate, // its second (PAM_UPDATE_AUTHTOK)
    OpenSession,
    CloseSession,
};

// Called as each of the module's calls begins: a kept confirmation from a
// call not earlier in the use's order than `stage` is forgotten.
void begin_call(pam_handle *pamh, CallStage stage);

// Whether this use's user already confirmed the caution `key` names.
bool confirmed_earlier(pam_handle *pamh, const CautionKey &key);

// Keeps the confirmation of `key`, given at `stage`, for the rest of its use,
// in place of an earlier one; when there is no memory for it, the next call
// asks again.
void remember_confirmation(pam_handle *pamh, const CautionKey &key, CallStage stage);

} // namespace tervanauth

#endif
