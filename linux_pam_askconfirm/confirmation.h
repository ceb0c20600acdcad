// The caution confirmation: the question asked once through the application's
// conversation, and the end of the application when it is not confirmed.
#ifndef TERVANAUTH_CONFIRMATION_H
#define TERVANAUTH_CONFIRMATION_H

#include "function_ref.h"

struct pam_handle;

namespace tervanauth
{

enum class Confirmation { Confirmed, NoMemory };

// Asks the caution `source` for `username` running `command` on `hostname`.
// Confirmed when the answer begins with Y or y; NoMemory, without asking, when
// the question cannot be built. Any other answer, or a failed conversation,
// ends the process with status 7 after "Exiting." on standard output, within
// 5 s of the answer whatever its threads, streams and limits do: the function
// then does not return. `record_decline` is called on the way; `may_wait` is
// false where nothing could end the process if the record waited (no thread
// to be had), and the record must then be dropped rather than wait.
Confirmation confirm_or_exit(pam_handle *pamh, const char *source, const char *hostname,
                             const char *username, const char *command,
                             FunctionRef<void(bool may_wait)> record_decline);

} // namespace tervanauth

#endif
