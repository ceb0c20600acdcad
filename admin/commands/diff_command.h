// Change review: --diff, whose access a table change gives or takes, and
// --expect, the site's rules kept as tests. Both decide by the module's own
// decision.
#ifndef TERVANAUTH_ADMIN_DIFF_COMMAND_H
#define TERVANAUTH_ADMIN_DIFF_COMMAND_H

#include "commands/command_line.h"
#include "review/access_diff.h"

namespace tervanauth::admin
{

int diff(const CommandLine &line);
int expect(const CommandLine &line);

} // namespace tervanauth::admin

#endif
