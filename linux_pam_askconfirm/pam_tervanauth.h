// The module's exported functions besides the PAM entry points.
#ifndef TERVANAUTH_PAM_TERVANAUTH_H
#define TERVANAUTH_PAM_TERVANAUTH_H

#include <security/pam_modules.h>

#include "access_table.h"
#include "caution.h"

extern "C" {

// A host names itself by defining and exporting this; the module's own
// definition is weak and null.
extern char *prog_name;

// Asks the caution through the application's conversation. Returns PAM_SUCCESS
// when the answer begins with Y or y; any other answer, or a failed
// conversation, ends the process with status 7 after "Exiting." on standard
// output. `resp` is only a slot for the answer: its value on entry is not read.
// Returns PAM_AUTH_ERR, without asking, when there is no memory for the
// question.
int prompt_return(pam_handle_t *pamh, char *resp, const char *source, const char *hostname,
                  const char *username, const char *command);
}

#endif
