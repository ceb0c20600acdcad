// The tool's command line: its modes and options, read by getopt_long, and
// the rules for which options and how many operands each mode takes.
#ifndef TERVANAUTH_ADMIN_COMMAND_LINE_H
#define TERVANAUTH_ADMIN_COMMAND_LINE_H

#include <optional>
#include <string>
#include <vector>

namespace tervanauth::admin
{

enum class Mode {
    Check,
    Service,
    Explain,
    List,
    ListAll,
    Diff,
    Expect,
    Edit,
    Sorted,
    Help,
    Version
};

struct CommandLine {
    Mode mode = Mode::Check;
    bool mode_given = false;
    bool remote = false;
    bool strict = false;
    std::optional<std::string> format;
    std::optional<std::string> owner;
    bool resolve = true;
    bool content_only = false; // --content-only: the lines, not the file's owner and mode
    bool from_service = false; // --service with --explain, --list or --list-all
    std::optional<std::string> users_file;
    // --diff: the mode and group the site's install step gives the table.
    std::optional<std::string> install_mode;
    std::optional<std::string> install_group;
    std::vector<std::string> users_from_groups;
    bool fail_on_growth = false;       // --diff: exit 1 only when access grows
    std::optional<std::string> libpam; // --libpam: the release to read services as
    std::vector<std::string> operands;
};

// The usage lines, and the help that follows them for --help.
extern const char *const kUsage;
extern const char *const kHelp;

// Parses the command line with getopt_long: options in any order, "--" ends
// them. A usage error is returned as its message.
std::optional<std::string> parse_command_line(int argc, char **argv, CommandLine &line);

// The options each mode takes, and how many operands; a usage error as its
// message.
std::optional<std::string> check_mode_fits(const CommandLine &line);

// The message and the usage on standard error; returns kTrouble.
int usage_error(const std::string &message);

} // namespace tervanauth::admin

#endif
