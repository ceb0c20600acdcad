// tervanauth-check: the administrator's tool for pam_tervanauth. Checks
// access tables and PAM service files by the module's own rules, explains the
// module's decision for one user and program, lists who may run what, edits a
// table as visudo edits sudoers, and prints a table in the order the lookup
// needs. It runs as root in directories others may reach: every file it reads
// is read strictly, through one descriptor, and every path it shows is
// escaped.
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "commands/check_command.h"
#include "commands/command_line.h"
#include "commands/diff_command.h"
#include "commands/list_commands.h"
#include "commands/review_command.h"
#include "edit/edit.h"
#include "io/tool_output.h"
#include "stack/pam_stack.h"

namespace
{

using namespace tervanauth::admin;

int run(int argc, char **argv)
{
    CommandLine line;
    if (const auto wrong = parse_command_line(argc, argv, line))
        return usage_error(*wrong);
    if (const auto wrong = check_mode_fits(line))
        return usage_error(*wrong);
    switch (line.mode) {
    case Mode::Help:
        std::cout << kUsage << kHelp;
        return kClean;
    case Mode::Version:
        std::cout << "tervanauth-check " TERVANAUTH_VERSION "\n"
                  << "reads PAM service files as " << release_name(built_for_release())
                  << " does (--libpam chooses)\n";
        // Builds of one version from different commits differ: a build from
        // a git checkout says which.
        if (std::string_view(TERVANAUTH_COMMIT).empty())
            std::cout << "built from a source tree without git\n";
        else
            std::cout << "built from commit " TERVANAUTH_COMMIT "\n";
        return kClean;
    case Mode::Explain:
        return explain(line);
    case Mode::Sorted:
        return sorted(line);
    case Mode::List:
        return list(line);
    case Mode::ListAll:
        return list_all(line);
    case Mode::Diff:
        return diff(line);
    case Mode::Expect:
        return expect(line);
    case Mode::Edit:
        return edit_table(line.operands[0], {line.users_file, line.users_from_groups});
    case Mode::Check:
    case Mode::Service:
        break;
    }
    return check(line);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
