// The module's arguments as the tool reads them: from its operands or a
// service line, by the module's own rule.
#ifndef TERVANAUTH_ADMIN_MODULE_SETTING_H
#define TERVANAUTH_ADMIN_MODULE_SETTING_H

#include <string>
#include <vector>

namespace tervanauth::admin
{

// The tool's table arguments as the module receives its own: C strings.
std::vector<const char *> as_arguments(const std::vector<std::string> &tables);

// The module's arguments as a service line gives them: table paths, and
// the words "audit" and "grouplist", read by the module's own rule.
struct ModuleSetting {
    std::vector<std::string> tables;
    bool grouplist = false;
};
ModuleSetting module_setting(const std::vector<std::string> &arguments);

// Which membership path the module takes, in words.
const char *membership_rule(bool grouplist);

} // namespace tervanauth::admin

#endif
