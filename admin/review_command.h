// --list-all, the access review: every user of a population against every
// program of the tables, in CSV or JSON.
#ifndef TERVANAUTH_ADMIN_REVIEW_COMMAND_H
#define TERVANAUTH_ADMIN_REVIEW_COMMAND_H

#include <string>
#include <vector>

#include "command_line.h"

namespace tervanauth::admin
{

int list_all(const CommandLine &line);

// The users a review covers: those named in --users FILE or listed by the
// --users-from-group groups, or else every user the name service enumerates,
// with a count and, when that looks like local users only, a warning, on
// standard error. Throws std::runtime_error when the file cannot be read.
std::vector<std::string> review_population(const CommandLine &line);

} // namespace tervanauth::admin

#endif
