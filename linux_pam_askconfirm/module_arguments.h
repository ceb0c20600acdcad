// The module's arguments as a service line gives them, read by the module's
// rule: table paths, and the words "audit" and "grouplist".
#ifndef TERVANAUTH_MODULE_ARGUMENTS_H
#define TERVANAUTH_MODULE_ARGUMENTS_H

#include <array>
#include <cstddef>
#include <span>

namespace tervanauth
{

// The module arguments: table paths, the word "audit", which asks for an
// audit record of each caution and refusal, and the word "grouplist", which
// asks for membership with the user's side fetched once (fetched_groups.h).
// Only tables count towards "one or two tables"; a third is kept so that the
// decision sees there are too many.
struct ModuleArguments {
    std::array<const char *, 3> kept_tables{};
    int table_count = 0; // every argument but the two words, even beyond three
    bool audit = false;
    bool grouplist = false;

    // The table paths, as many as were given, or three for three and more.
    std::span<const char *const> tables() const
    {
        return {kept_tables.data(),
                table_count < 3 ? static_cast<std::size_t>(table_count) : kept_tables.size()};
    }
};
ModuleArguments parse_module_arguments(int argc, const char *const *argv);

// "audit" or "grouplist": an argument that is not a table.
bool is_module_word(const char *argument);

} // namespace tervanauth

#endif
