// The checks of tables and service files (the tool's default mode and
// --service): findings as they are reported, in text or JSON, with the
// summary and the exit status.
#ifndef TERVANAUTH_ADMIN_CHECK_COMMAND_H
#define TERVANAUTH_ADMIN_CHECK_COMMAND_H

#include <string>

#include "commands/command_line.h"

namespace tervanauth::admin
{

// The check of the tables, or with --service of the service files and the
// tables they name.
int check(const CommandLine &line);

} // namespace tervanauth::admin

#endif
