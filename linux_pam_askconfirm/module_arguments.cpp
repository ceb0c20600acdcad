/*
 * Sorts a service line's arguments into switches and table paths in one pass, and tests a single
 * word by running that same pass on it alone, so the two cannot disagree.
 */
#include "module_arguments.h"

#include <cstring>

namespace tervanauth
{
namespace
{

bool is_word(const char *argument, const char *word)
{
    return std::strcmp(argument, word) == 0;
}

} // namespace

ModuleArguments parse_module_arguments(int argc, const char *const *argv)
{
    ModuleArguments arguments;
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        if (argv[i] != nullptr && is_word(argv[i], "audit")) {
            arguments.audit = true;
            continue;
        }
        if (argv[i] != nullptr && is_word(argv[i], "grouplist")) {
            arguments.grouplist = true;
            continue;
        }
        // A fourth path is counted but not stored. A null argument lands here too and counts as a
        // table.
        if (static_cast<std::size_t>(arguments.table_count) < arguments.kept_tables.size())
            arguments.kept_tables[static_cast<std::size_t>(arguments.table_count)] = argv[i];
        ++arguments.table_count;
    }
    return arguments;
}

bool is_module_word(const char *argument)
{
    return parse_module_arguments(1, &argument).table_count == 0;
}

} // namespace tervanauth
