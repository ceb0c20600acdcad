// The debug report, written to standard error when TERVAN_LDAP_DEBUG is set
// (never in secure-execution mode).
#ifndef TERVANAUTH_DEBUG_REPORT_H
#define TERVANAUTH_DEBUG_REPORT_H

#include "pam_tervanauth.h"

namespace tervanauth
{

struct Decision;

// The row's two lists, "None" for a list the row does not have, once the row
// is found. Written straight to the descriptor, as an unbuffered stderr would.
void report_lists(const char *programName, const AUTHINFO &row);

// After the decision, on every path: where the program's name came from,
// how the login was judged, the table read, and the outcome with its reason (where the lookup
// stopped, why the table could not be read, the item that matched).
void report_decision(const Decision &decision, const char *login);

} // namespace tervanauth

#endif
