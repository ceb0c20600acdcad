/*
 * Runs the shared table scan on an open descriptor and reduces its outcome to found or not.
 */
#include "program_entry.h"

#include <string_view>

#include "access_table.h"

namespace tervanauth
{

bool find_program_entry(int table, const char *programName, std::size_t pnlen, AUTHINFO *authinfo)
{
    // Old pointers are overwritten, not freed, so the record must own no lists on entry.
    authinfo->promptgroups = nullptr;
    authinfo->nopromptgroups = nullptr;

    LineReader reader(table);
    const ScanStop stop = scan_for_program(reader, std::string_view(programName, pnlen));
    if (stop.kind != ScanStop::Kind::Found)
        return false;
    fill_authinfo(stop.line, authinfo);
    return true;
}

} // namespace tervanauth
