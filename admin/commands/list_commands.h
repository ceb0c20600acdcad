// The tool's answers for one user: --explain (the decision for a program,
// and why), --list (the programs the user may run), and --sorted (a table in
// the order the lookup needs).
#ifndef TERVANAUTH_ADMIN_LIST_COMMANDS_H
#define TERVANAUTH_ADMIN_LIST_COMMANDS_H

#include <string>
#include <vector>

#include "commands/command_line.h"

namespace tervanauth::admin
{

int explain(const CommandLine &line);
int list(const CommandLine &line);
int sorted(const CommandLine &line);

} // namespace tervanauth::admin

#endif
