// find_program_entry: the table lookup with its original interface, for code
// written against it: found or not found, and the row's lists. The access
// decision does not use it, since it must tell a read error or a row too long
// to read from a missing row; it asks scan_for_program, as this does.
#ifndef TERVANAUTH_PROGRAM_ENTRY_H
#define TERVANAUTH_PROGRAM_ENTRY_H

#include <cstddef>

#include "pam_tervanauth.h"

namespace tervanauth
{

// Scans the open table `table` from its start for the row of `programName`
// (`pnlen` bytes) and fills `authinfo` with its lists. Returns false, with
// both lists null, when no row is found, including a read error and a row too
// long to read whole. The table stays open.
bool find_program_entry(int table, const char *programName, std::size_t pnlen, AUTHINFO *authinfo);

} // namespace tervanauth

#endif
