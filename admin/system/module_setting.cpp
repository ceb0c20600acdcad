/*
 * Splits a service line's arguments into table paths and the grouplist flag, and words the
 * membership rule that flag selects.
 */
#include "system/module_setting.h"

#include "decision.h"

namespace tervanauth::admin
{

// The pointers borrow from the strings in tables, so they hold only while that vector and its
// strings stay unchanged.
std::vector<const char *> as_arguments(const std::vector<std::string> &tables)
{
    std::vector<const char *> arguments;
    arguments.reserve(tables.size());
    for (const auto &table : tables)
        arguments.push_back(table.c_str());
    return arguments;
}

ModuleSetting module_setting(const std::vector<std::string> &arguments)
{
    const std::vector<const char *> argv = as_arguments(arguments);
    const ModuleArguments parsed =
        parse_module_arguments(static_cast<int>(argv.size()), argv.data());
    ModuleSetting setting;
    setting.grouplist = parsed.grouplist;
    // What is not a module word counts as a table, kept in the order given.
    for (const auto &argument : arguments)
        if (!is_module_word(argument.c_str()))
            setting.tables.push_back(argument);
    return setting;
}

const char *membership_rule(bool grouplist)
{
    return grouplist ? "grouplist: the user's groups fetched once, each item's group looked up "
                       "once (libpam's rule, the same verdicts)"
                     : "libpam's, asked item by item";
}

} // namespace tervanauth::admin
