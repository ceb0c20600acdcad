// --list-all, the access review: every user of a population against every
// program of the tables, in CSV or JSON.
#ifndef TERVANAUTH_ADMIN_REVIEW_COMMAND_H
#define TERVANAUTH_ADMIN_REVIEW_COMMAND_H

#include <string>
#include <vector>

#include "commands/command_line.h"

namespace tervanauth::admin
{

int list_all(const CommandLine &line);

} // namespace tervanauth::admin

#endif
