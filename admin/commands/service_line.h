// What a listing or an explanation decides by: the user (and program) it is
// about, and the module arguments from the operands or from the service
// file's first line that names the module.
#ifndef TERVANAUTH_ADMIN_SERVICE_LINE_H
#define TERVANAUTH_ADMIN_SERVICE_LINE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "review/explain.h"

namespace tervanauth::admin
{

// The module refuses every request for a relative table path: a listing or
// an explanation would answer for a reason it does not show. The reason for
// the first such table, if any.
std::optional<std::string> relative_table(const std::vector<std::string> &tables);

// What a listing or an explanation is about (`subjects` operands: a user, and
// a program) and the module arguments it decides by: the operands after them,
// or with --service the arguments of the first line of the service file (its
// first operand) that names the module. Throws std::runtime_error when the
// service names no module line with one or two tables.
struct Request {
    std::vector<std::string> subject;
    ModuleSetting setting;
};
Request request_of(const CommandLine &line, std::size_t subjects);

} // namespace tervanauth::admin

#endif
