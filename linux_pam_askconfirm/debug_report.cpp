#include "debug_report.h"

#include <cstdio>
#include <unistd.h>

namespace tervanauth
{

void report_lists(const char *programName, const AUTHINFO &row)
{
    (void)::dprintf(STDERR_FILENO,
                    "DEBUG: [%s] Groups granted access without prompt: %s\n"
                    "DEBUG: [%s] Groups granted access but prompted first:%s\n\n",
                    programName, row.nopromptgroups != nullptr ? row.nopromptgroups : "None",
                    programName, row.promptgroups != nullptr ? row.promptgroups : "None");
}

} // namespace tervanauth
