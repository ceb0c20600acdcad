/*
 * Turns argv into a CommandLine and judges whether its options and operands suit the chosen mode.
 * parse_command_line runs first and records what was given, refusing unknown options, missing
 * values and conflicting modes. check_mode_fits then reads the filled line; it has to wait until
 * parsing is done because an option may stand before the mode it belongs to. Both return a message
 * on a usage error and nullopt otherwise, and usage_error prints such a message with the usage
 * lines.
 */
#include "commands/command_line.h"

#include <getopt.h>

#include <iostream>

#include "io/quoting.h"
#include "io/tool_output.h"
#include "stack/pam_stack.h"
#include "system/module_setting.h"

namespace tervanauth::admin
{

// Kept by hand beside the code: a new option needs its place here, in kHelp, in kOptions and in
// the rules of check_mode_fits.
const char *const kUsage =
    "usage: tervanauth-check [--no-resolve] [--owner USER | --content-only] [--strict]\n"
    "                        [--format text|json] TABLE...\n"
    "       tervanauth-check --service [--strict] [--libpam 1.5|1.7] [--format text|json]\n"
    "                        FILE...\n"
    "       tervanauth-check --explain [--remote] USER PROGRAM MODULE_ARGUMENTS\n"
    "       tervanauth-check --explain --service [--remote] SERVICE_FILE USER PROGRAM\n"
    "       tervanauth-check --list [--remote] USER MODULE_ARGUMENTS\n"
    "       tervanauth-check --list --service [--remote] SERVICE_FILE USER\n"
    "       tervanauth-check --list-all [--format csv|json] [--users FILE]\n"
    "                        [--users-from-group GROUP]... MODULE_ARGUMENTS\n"
    "       tervanauth-check --list-all --service [...] SERVICE_FILE\n"
    "       tervanauth-check --diff [--format text|csv|json] [--users FILE]\n"
    "                        [--users-from-group GROUP]... [--fail-on-growth]\n"
    "                        [--install-mode MODE [--install-group GROUP]] OLD_TABLE NEW_TABLE\n"
    "       tervanauth-check --expect [--strict] [--content-only] FILE MODULE_ARGUMENTS\n"
    "       tervanauth-check --edit [--users FILE] [--users-from-group GROUP]... TABLE\n"
    "       tervanauth-check --sorted TABLE\n"
    "       tervanauth-check -h | --help | -V | --version\n";

// Opens with an empty line because it is printed after kUsage. The text contains a literal %s, so
// it must be written as plain data and not passed as a printf format.
const char *const kHelp =
    "\n"
    "Checks pam_tervanauth access tables by the module's own lookup rules.\n"
    "\n"
    "  TABLE...         report errors and warnings as FILE:LINE: error|warning: message;\n"
    "                   exit 0 with no errors, 1 with errors, 2 when a table cannot be read\n"
    "  --no-resolve     do not look group names and ids up in the group database\n"
    "  --owner USER     the user that must own tables and their directories (default root)\n"
    "  --strict         warnings count as errors (exit 1)\n"
    "  --content-only   judge the lines only, not the file's owner, mode and directory: for\n"
    "                   a validate step on a temporary copy (tervanauth-check --strict\n"
    "                   --content-only %s); with --expect: the rules judged by the lines,\n"
    "                   as if every user could read the tables\n"
    "  --format FORMAT  text or json for checks; csv or json for --list-all; text, csv or\n"
    "                   json for --diff\n"
    "  --service        check PAM service files that name the module, and their tables;\n"
    "                   with --explain, --list or --list-all: decide by the module\n"
    "                   arguments of SERVICE_FILE's first line that names the module\n"
    "  --libpam RELEASE with --service: read and walk the stack as Linux-PAM RELEASE does\n"
    "                   (1.5: Debian 12, 1.7: Debian 13), not as this machine's libpam\n"
    "  --list           the programs USER may run, at once or after the caution\n"
    "  --list-all       for every program, every user who may run it (CSV or JSON)\n"
    "  --diff           every user and program whose verdict differs between OLD_TABLE and\n"
    "                   NEW_TABLE, by the module's decision; exit 0 with none, 1 with some\n"
    "  --fail-on-growth with --diff: exit 1 only when access grows (refused to caution or\n"
    "                   granted, caution to granted)\n"
    "  --install-mode MODE, --install-group GROUP\n"
    "                   with --diff: judge NEW_TABLE as the install step writes it (root's,\n"
    "                   this mode and group, no ACL) in OLD_TABLE's place\n"
    "  --expect FILE    check the site's rules in FILE (USER|@GROUP PROGRAM\n"
    "                   granted|caution|refused [remote], one a line; @GROUP: every member\n"
    "                   of the group) against the module's decision; exit 0 when all hold,\n"
    "                   1 naming each that fails, 2 for a line that cannot be read\n"
    "  --edit           edit TABLE in a locked copy, check it, install it atomically\n"
    "  --explain        what the module decides for USER running PROGRAM: granted, caution\n"
    "                   or refused, then why; --remote as for an SSH login; exit 0 for\n"
    "                   granted or caution, 1 for refused\n"
    "  --sorted         print TABLE in the order the lookup needs; the file is not changed\n"
    "  MODULE_ARGUMENTS the module's arguments as the service line gives them: TABLE\n"
    "                   [REMOTE_TABLE], and the words audit and grouplist\n"
    "  --users FILE     --list-all, --diff or --edit's summary for the users named in FILE\n"
    "                   (one a line), not for those the name service enumerates\n"
    "  --users-from-group GROUP\n"
    "                   the same for the members GROUP lists (repeatable)\n";

namespace
{

// Whether the module arguments after the first `fixed` operands name one or
// two tables.
bool table_count_fits(const std::vector<std::string> &operands, std::size_t fixed)
{
    // Has to come first: with fewer operands than `fixed`, the iterator below would start past the
    // end of the vector.
    if (operands.size() < fixed)
        return false;
    const std::vector<std::string> arguments(operands.begin() + static_cast<long>(fixed),
                                             operands.end());
    // Counts the tables that module_setting finds, not the operands, because the module arguments
    // may also hold words such as audit. For --explain, `fixed` is 2, so USER and PROGRAM are
    // skipped before the count.
    const std::size_t tables = module_setting(arguments).tables.size();
    return tables == 1 || tables == 2;
}

// The operands of a listing or an explanation: `subjects` of them (user,
// program) and module arguments that name one or two tables, or with
// --service a service file and the subjects.
std::optional<std::string> request_fits(const CommandLine &line, std::size_t subjects,
                                        const char *usage, const char *service_usage)
{
    // The extra operand is the service file itself: three operands for --explain, two for --list
    // and one for --list-all. The module arguments come from that file, so no table is counted
    // here. The optional is spelled out because nullopt and a plain string have no common type for
    // the conditional.
    if (line.from_service)
        return line.operands.size() == subjects + 1 ? std::nullopt
                                                    : std::optional<std::string>(service_usage);
    return table_count_fits(line.operands, subjects) ? std::nullopt
                                                     : std::optional<std::string>(usage);
}

} // namespace

std::optional<std::string> parse_command_line(int argc, char **argv, CommandLine &line)
{
    // The codes start at 256, above the character codes, so a long option cannot be taken for 'h',
    // 'V' or the '?' that getopt_long returns for an error. The error branch below also relies on
    // this boundary.
    enum : int {
        kService = 256,
        kExplain,
        kList,
        kListAll,
        kEdit,
        kSorted,
        kNoResolve,
        kOwner,
        kStrict,
        kFormat,
        kRemote,
        kUsers,
        kUsersFromGroup,
        kDiff,
        kExpect,
        kFailOnGrowth,
        kContentOnly,
        kLibpam,
        kInstallMode,
        kInstallGroup
    };
    // getopt_long needs the all-zero entry to find the end of the table. --help and --version
    // carry the codes of -h and -V, so both spellings take the same path. An exact name wins over
    // a longer one, which lets --list stand beside --list-all.
    static const option kOptions[] = {
        {"service", no_argument, nullptr, kService},
        {"explain", no_argument, nullptr, kExplain},
        {"list", no_argument, nullptr, kList},
        {"list-all", no_argument, nullptr, kListAll},
        {"edit", no_argument, nullptr, kEdit},
        {"sorted", no_argument, nullptr, kSorted},
        {"no-resolve", no_argument, nullptr, kNoResolve},
        {"owner", required_argument, nullptr, kOwner},
        {"strict", no_argument, nullptr, kStrict},
        {"format", required_argument, nullptr, kFormat},
        {"remote", no_argument, nullptr, kRemote},
        {"help", no_argument, nullptr, 'h'},
        {"users", required_argument, nullptr, kUsers},
        {"users-from-group", required_argument, nullptr, kUsersFromGroup},
        {"version", no_argument, nullptr, 'V'},
        {"diff", no_argument, nullptr, kDiff},
        {"expect", no_argument, nullptr, kExpect},
        {"fail-on-growth", no_argument, nullptr, kFailOnGrowth},
        {"content-only", no_argument, nullptr, kContentOnly},
        {"libpam", required_argument, nullptr, kLibpam},
        {"install-mode", required_argument, nullptr, kInstallMode},
        {"install-group", required_argument, nullptr, kInstallGroup},
        {nullptr, 0, nullptr, 0}};
    // Option codes found here choose a mode; the others go to the switch further down. Mode::Check
    // has no entry, since it is the default that stays when no mode option is given.
    const std::map<int, Mode> modes = {{kService, Mode::Service}, {kExplain, Mode::Explain},
                                       {kList, Mode::List},       {kListAll, Mode::ListAll},
                                       {kEdit, Mode::Edit},       {kSorted, Mode::Sorted},
                                       {kDiff, Mode::Diff},       {kExpect, Mode::Expect},
                                       {'h', Mode::Help},         {'V', Mode::Version}};
    // Keeps getopt_long from printing its own message, because the caller gets one as the return
    // value.
    opterr = 0;
    // The scan position is a global of the library; setting it starts at the first argument even
    // if something parsed before.
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int option = getopt_long(argc, argv, "hV", kOptions, nullptr);
        if (option == -1)
            break;
        const std::string given = previous < argc ? argv[previous] : "";
        // optopt tells the errors apart: a letter for an unknown short option, 0 for an unknown
        // long name, and the option's own code when a known long option lacks its value or is
        // given one it does not take. The '=' separates these last two. A lone --owner gives 263
        // and the message about a missing value; a lone --strict=x gives 264 and is reported as
        // unknown.
        if (option == '?')
            return optopt != 0 && optopt < 256 ? "unknown option -" + std::string(1, char(optopt))
                   : given.find('=') != std::string::npos || optopt == 0
                       ? "unknown option " + in_quotes(given)
                       : "option " + in_quotes(given) + " needs a value";
        if (const auto mode = modes.find(option); mode != modes.end()) {
            // --service beside a listing or an explanation names the service
            // file whose module arguments they take.
            const auto takes_service = [](Mode m) {
                return m == Mode::Explain || m == Mode::List || m == Mode::ListAll;
            };
            // Works in either order: takes_service is asked about whichever of the two modes is
            // not Service. --service twice fails this test, as Service does not take itself, and
            // falls through to be accepted as a repeat.
            if (line.mode_given && (line.mode == Mode::Service || mode->second == Mode::Service) &&
                takes_service(line.mode == Mode::Service ? mode->second : line.mode)) {
                line.from_service = true;
                // The listing or explanation becomes the mode whichever word came first, and
                // from_service remembers the other. After --service --list the mode is List, so a
                // following --edit is still refused below as a second mode.
                line.mode = line.mode == Mode::Service ? mode->second : line.mode;
                continue;
            }
            // Giving the same mode twice is allowed; a different one is an error.
            if (line.mode_given && line.mode != mode->second)
                return "only one of --service, --explain, --list, --list-all, --diff, --expect, "
                       "--edit, --sorted, --help and --version at a time";
            line.mode = mode->second;
            line.mode_given = true;
            continue;
        }
        // A repeated option replaces its earlier value, except --users-from-group, which adds a
        // group each time. optarg points into argv, and the strings here take copies of it.
        switch (option) {
        case kNoResolve:
            line.resolve = false;
            break;
        case kOwner:
            line.owner = optarg;
            break;
        case kStrict:
            line.strict = true;
            break;
        case kFormat:
            line.format = optarg;
            break;
        case kRemote:
            line.remote = true;
            break;
        case kUsers:
            line.users_file = optarg;
            break;
        case kUsersFromGroup:
            line.users_from_groups.emplace_back(optarg);
            break;
        case kFailOnGrowth:
            line.fail_on_growth = true;
            break;
        case kContentOnly:
            line.content_only = true;
            break;
        case kLibpam:
            line.libpam = optarg;
            break;
        case kInstallMode:
            line.install_mode = optarg;
            break;
        case kInstallGroup:
            line.install_group = optarg;
            break;
        // Reached by an option that is listed in kOptions but has neither a mode nor a case, so
        // one added halfway is refused instead of ignored.
        default:
            return "unknown option " + in_quotes(given);
        }
        // Options that belong to one mode only are checked below.
    }
    // GNU getopt_long moves the operands behind the options while it scans, so once it returns -1
    // everything from optind on is an operand, in the order given. Words after "--" land here too,
    // even those that begin with a dash.
    line.operands.assign(argv + optind, argv + argc);
    return std::nullopt;
}

std::optional<std::string> check_mode_fits(const CommandLine &line)
{
    // The two modes that report findings share several rules. --service beside a listing or an
    // explanation has that other mode by now, so it does not count as a check here.
    const bool checks = line.mode == Mode::Check || line.mode == Mode::Service;
    if (line.strict && !checks && line.mode != Mode::Expect)
        return "--strict is an option of the table and service checks and of --expect";
    // resolve starts as true, so false means that --no-resolve was given.
    if (!checks && (!line.resolve || line.owner))
        return "--no-resolve and --owner are options of the table and service checks";
    if (line.remote && line.mode != Mode::Explain && line.mode != Mode::List)
        return "--remote is an option of --explain and --list";
    if ((line.users_file || !line.users_from_groups.empty()) && line.mode != Mode::ListAll &&
        line.mode != Mode::Diff && line.mode != Mode::Edit)
        return "--users and --users-from-group are options of --list-all, --diff and --edit";
    // Tests for Check and not for `checks`, because --service is a check that does not take this
    // option.
    if (line.content_only && line.mode != Mode::Check && line.mode != Mode::Expect)
        return "--content-only is an option of the table check and of --expect";
    if (line.fail_on_growth && line.mode != Mode::Diff)
        return "--fail-on-growth is an option of --diff";
    if ((line.install_mode || line.install_group) && line.mode != Mode::Diff)
        return "--install-mode and --install-group are options of --diff";
    // The rule above has already refused both options outside --diff, so what is left to catch is
    // a group without a mode.
    if (line.install_group && !line.install_mode)
        return "--install-group goes with --install-mode";
    // Takes one to four octal digits: 644 and 0644 pass, while an empty value, 00644 and 0x1 are
    // refused. The limit keeps the number within 07777, the permission bits with setuid, setgid
    // and sticky.
    if (line.install_mode &&
        (line.install_mode->empty() || line.install_mode->size() > 4 ||
         line.install_mode->find_first_not_of("01234567") != std::string::npos))
        return "--install-mode takes an octal mode such as 0644, not " +
               in_quotes(*line.install_mode);
    // from_service has to be asked as well, since --list --service leaves List as the mode and
    // would otherwise be refused here.
    if (line.libpam && line.mode != Mode::Service && !line.from_service)
        return "--libpam is an option of --service";
    // check dereferences release_named's result without testing it, so an unknown release has to
    // be stopped here.
    if (line.libpam && !release_named(*line.libpam))
        return "--libpam takes 1.5 or 1.7, not " + in_quotes(*line.libpam);
    if (line.users_file && !line.users_from_groups.empty())
        return "--users and --users-from-group do not go together";
    // Without --format there is nothing to judge and each mode keeps its own default. Otherwise
    // the value is tested against what the mode can write, csv being refused for the checks and
    // text for --list-all.
    if (line.format) {
        if (checks && *line.format != "text" && *line.format != "json")
            return "--format takes text or json here, not " + in_quotes(*line.format);
        if (line.mode == Mode::ListAll && *line.format != "csv" && *line.format != "json")
            return "--list-all --format takes csv or json, not " + in_quotes(*line.format);
        if (line.mode == Mode::Diff && *line.format != "text" && *line.format != "csv" &&
            *line.format != "json")
            return "--diff --format takes text, csv or json, not " + in_quotes(*line.format);
        // Catches the modes that take no format at all: --explain --format json passes the three
        // tests above and ends here.
        if (!checks && line.mode != Mode::ListAll && line.mode != Mode::Diff)
            return "--format is an option of the checks, --list-all and --diff";
    }
    const std::size_t count = line.operands.size();
    // The options fit by now, so what remains is the operands. The number passed to request_fits
    // is how many stand before the module arguments: user and program, the user alone, or none.
    switch (line.mode) {
    case Mode::Check:
        return count >= 1 ? std::nullopt : std::optional<std::string>("no table given");
    case Mode::Service:
        return count >= 1 ? std::nullopt : std::optional<std::string>("no service file given");
    case Mode::Explain:
        return request_fits(line, 2, "--explain takes USER PROGRAM TABLE [REMOTE_TABLE]",
                            "--explain --service takes SERVICE_FILE USER PROGRAM");
    case Mode::List:
        return request_fits(line, 1, "--list takes USER TABLE [REMOTE_TABLE]",
                            "--list --service takes SERVICE_FILE USER");
    case Mode::ListAll:
        return request_fits(line, 0, "--list-all takes TABLE [REMOTE_TABLE]",
                            "--list-all --service takes SERVICE_FILE");
    case Mode::Diff:
        return count == 2 ? std::nullopt
                          : std::optional<std::string>("--diff takes OLD_TABLE NEW_TABLE");
    case Mode::Expect:
        // The rules file is the one fixed operand; what follows it has to name one or two tables.
        return count >= 1 && table_count_fits(line.operands, 1)
                   ? std::nullopt
                   : std::optional<std::string>("--expect takes FILE TABLE [REMOTE_TABLE]");
    case Mode::Edit:
        return count == 1 ? std::nullopt : std::optional<std::string>("--edit takes one TABLE");
    case Mode::Sorted:
        return count == 1 ? std::nullopt : std::optional<std::string>("--sorted takes one TABLE");
    case Mode::Help:
    case Mode::Version:
        return count == 0 ? std::nullopt
                          : std::optional<std::string>("--help and --version take no operand");
    }
    // Each mode returns from the switch, so this is reached just for a value outside the
    // enumeration.
    return std::nullopt;
}

int usage_error(const std::string &message)
{
    // Goes to standard error so that redirected output does not swallow it. Returning the status
    // lets a caller stop in one statement, as check does for an unknown owner.
    std::cerr << "tervanauth-check: " << message << "\n" << kUsage;
    return kTrouble;
}

} // namespace tervanauth::admin
