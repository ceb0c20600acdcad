// The debug report, written to standard error when TERVAN_LDAP_DEBUG is set.
#ifndef TERVANAUTH_DEBUG_REPORT_H
#define TERVANAUTH_DEBUG_REPORT_H

#include "pam_tervanauth.h"

namespace tervanauth
{

// The row's two lists, "None" for a list the row does not have. Written
// straight to the descriptor, as an unbuffered stderr would.
void report_lists(const char *programName, const AUTHINFO &row);

} // namespace tervanauth

#endif
