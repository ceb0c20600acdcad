/*
 * Gathers what a listing or an explanation needs from the command line, and finds the first table
 * path the module would refuse. The module arguments come either straight from the operands or,
 * when the command line names a service, from the line of that service's stack that names the
 * module.
 */
#include "commands/service_line.h"

#include <stdexcept>

#include "decision.h"
#include "io/quoting.h"
#include "stack/pam_stack.h"
#include "stack/service_check.h"

namespace tervanauth::admin
{

std::optional<std::string> relative_table(const std::vector<std::string> &tables)
{
    for (const auto &table : tables)
        if (!tervanauth::is_absolute_table_path(table.c_str()))
            return relative_path_reason(table);
    return std::nullopt;
}

Request request_of(const CommandLine &line, std::size_t subjects)
{
    // With --service, operand 0 is the service, so two subjects are operands 1 and 2 instead of 0
    // and 1. The operand count is not checked here: the caller must supply at least first +
    // subjects.
    const std::size_t first = line.from_service ? 1 : 0;
    Request request;
    request.subject.assign(line.operands.begin() + static_cast<long>(first),
                           line.operands.begin() + static_cast<long>(first + subjects));
    if (!line.from_service) {
        request.setting = module_setting(std::vector<std::string>(
            line.operands.begin() + static_cast<long>(subjects), line.operands.end()));
        return request;
    }
    const std::string &service = line.operands[0];
    // Read as libpam reads it; judging the stack is --service's own matter.
    const ServiceStack stack = read_service_stack(
        service, kPamConfigDir, line.libpam ? *release_named(*line.libpam) : built_for_release());
    const StackEntry *listing = first_module_line(stack);
    if (listing == nullptr)
        throw std::runtime_error(quoted_path(service) + " does not name " +
                                 std::string(kModuleName));
    request.setting = module_setting(listing->arguments);
    // Only service lines get this check; plain operands have already returned above.
    const std::size_t tables = request.setting.tables.size();
    if (tables < 1 || tables > 2)
        throw std::runtime_error(quoted_path(service) + ": the module line names " +
                                 std::to_string(tables) + " tables, not one or two");
    return request;
}

} // namespace tervanauth::admin
