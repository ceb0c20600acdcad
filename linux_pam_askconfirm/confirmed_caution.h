// A caution the user confirmed, kept in the PAM handle for the rest of the
// authentication it was given in: a client that calls pam_authenticate and
// then pam_acct_mgmt, or opens and closes a session, with the module under
// both, asks the caution once. A new pam_authenticate on the same handle (a
// host that keeps one for hours, a daemon's next job) starts a new
// authentication and asks again. It is keyed by the user, the program and
// the table row that asked it; refusals and grants are decided afresh at
// every call.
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

// Whether this transaction's user already confirmed the caution `key` names.
bool confirmed_earlier(pam_handle *pamh, const CautionKey &key);

// Forgets a kept confirmation: a new authentication begins.
void forget_confirmation(pam_handle *pamh);

// Keeps the confirmation of `key` until pam_end, in place of an earlier one;
// when there is no memory for it, the next call asks again.
void remember_confirmation(pam_handle *pamh, const CautionKey &key);

} // namespace tervanauth

#endif
