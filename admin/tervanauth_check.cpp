// tervanauth-check: the administrator's tool for pam_tervanauth. Checks
// access tables and PAM service files by the module's own rules, explains the
// module's decision for one user and program, lists who may run what, edits a
// table as visudo edits sudoers, and prints a table in the order the lookup
// needs. It runs as root in directories others may reach: every file it reads
// is read strictly, through one descriptor, and every path it shows is
// escaped.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "access_table.h"
#include "edit.h"
#include "explain.h"
#include "group_db.h"
#include "listing.h"
#include "quoting.h"
#include "read_as.h"
#include "read_file.h"
#include "service_check.h"
#include "table_check.h"

namespace
{

using namespace tervanauth::admin;
using Json = nlohmann::ordered_json;

// Exit statuses shared by the modes. Each mode function returns one of them and main passes it on
// unchanged, so scripts depend on these numbers.
constexpr int kClean = 0;
// More than findings of a check: explain returns it for a refused request, and list_all when a
// listed table has errors or cannot be read.
constexpr int kFindings = 1;
// Nothing could be judged or written: bad usage, an unreadable file, a failed write or an
// exception that reached main.
constexpr int kTrouble = 2;

// Goes to standard error after a usage error, and to standard output, followed by kHelp, for
// --help.
constexpr const char *kUsage =
    "usage: tervanauth-check [--no-resolve] [--owner USER] [--strict] [--format text|json] "
    "TABLE...\n"
    "       tervanauth-check --service [--strict] [--format text|json] FILE...\n"
    "       tervanauth-check --explain [--remote] USER PROGRAM MODULE_ARGUMENTS\n"
    "       tervanauth-check --explain --service [--remote] SERVICE_FILE USER PROGRAM\n"
    "       tervanauth-check --list [--remote] USER MODULE_ARGUMENTS\n"
    "       tervanauth-check --list --service [--remote] SERVICE_FILE USER\n"
    "       tervanauth-check --list-all [--format csv|json] [--users FILE]\n"
    "                        [--users-from-group GROUP]... MODULE_ARGUMENTS\n"
    "       tervanauth-check --list-all --service [...] SERVICE_FILE\n"
    "       tervanauth-check --edit TABLE\n"
    "       tervanauth-check --sorted TABLE\n"
    "       tervanauth-check -h | --help | -V | --version\n";

// Starts with an empty line because run prints it straight after kUsage.
constexpr const char *kHelp =
    "\n"
    "Checks pam_tervanauth access tables by the module's own lookup rules.\n"
    "\n"
    "  TABLE...         report errors and warnings as FILE:LINE: error|warning: message;\n"
    "                   exit 0 with no errors, 1 with errors, 2 when a table cannot be read\n"
    "  --no-resolve     do not look group names and ids up in the group database\n"
    "  --owner USER     the user that must own tables and their directories (default root)\n"
    "  --strict         warnings count as errors (exit 1)\n"
    "  --format FORMAT  text or json for checks; csv or json for --list-all\n"
    "  --service        check PAM service files that name the module, and their tables;\n"
    "                   with --explain, --list or --list-all: decide by the module\n"
    "                   arguments of SERVICE_FILE's first line that names the module\n"
    "  --list           the programs USER may run, at once or after the caution\n"
    "  --list-all       for every program, every user who may run it (CSV or JSON)\n"
    "  --edit           edit TABLE in a locked copy, check it, install it atomically\n"
    "  --explain        what the module decides for USER running PROGRAM: granted, caution\n"
    "                   or refused, then why; --remote as for an SSH login; exit 0 for\n"
    "                   granted or caution, 1 for refused\n"
    "  --sorted         print TABLE in the order the lookup needs; the file is not changed\n"
    "  MODULE_ARGUMENTS the module's arguments as the service line gives them: TABLE\n"
    "                   [REMOTE_TABLE], and the words audit and grouplist\n"
    "  --users FILE     --list-all for the users named in FILE (one a line), not for\n"
    "                   those the name service enumerates\n"
    "  --users-from-group GROUP\n"
    "                   --list-all for the members GROUP lists (repeatable)\n";

// Check has no option of its own: it is what remains when no mode option is given. Service stands
// alone for the service checks; beside --explain, --list or --list-all it becomes
// CommandLine::from_service instead.
enum class Mode { Check, Service, Explain, List, ListAll, Edit, Sorted, Help, Version };

// What parse_command_line fills and check_mode_fits then judges. The parser does not compare
// options with each other except for the modes, so until check_mode_fits has passed the fields may
// contradict each other and the operands may be too few.
struct CommandLine {
    Mode mode = Mode::Check;
    // Tells a chosen mode from the default Check. Without it the first mode option would look like
    // a clash with Check.
    bool mode_given = false;
    bool remote = false;
    bool strict = false;
    // Empty means text for the checks and CSV for --list-all. The accepted words depend on the
    // mode, which may follow --format on the command line, so the parser stores the word untested.
    std::optional<std::string> format;
    std::optional<std::string> owner;
    bool resolve = true;
    bool from_service = false; // --service with --explain, --list or --list-all
    std::optional<std::string> users_file;
    // Adds up over repeated options, unlike the single-value options, where the last one given
    // wins.
    std::vector<std::string> users_from_groups;
    std::vector<std::string> operands;
};

// Prints the message and returns the status, so a caller can end with "return fail(...)".
int fail(const std::string &message)
{
    std::cerr << "tervanauth-check: " << message << "\n";
    return kTrouble;
}

// Like fail, with the usage text after the message. For errors in the command line, not for files
// that fail later.
int usage_error(const std::string &message)
{
    std::cerr << "tervanauth-check: " << message << "\n" << kUsage;
    return kTrouble;
}

// Takes the error number as a value: errno must be read before another call can change it.
std::string reason_for(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// Every byte that is not UTF-8 becomes U+FFFD: the document stays JSON.
std::string json_text(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parses the command line with getopt_long: options in any order, "--" ends
// them. A usage error is returned as its message.
std::optional<std::string> parse_command_line(int argc, char **argv, CommandLine &line)
{
    // Long options without a letter start at 256, above every character code. They cannot be taken
    // for 'h', 'V' or the '?' of an error, and the test optopt < 256 below can tell a letter from
    // a long option.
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
        kUsersFromGroup
    };
    // A null flag pointer makes getopt_long return the last column as its result. The row of zeros
    // ends the table; getopt_long would read past the array without it.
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
        {nullptr, 0, nullptr, 0}};
    // The options that choose a mode. They are handled together before the switch, which is left
    // with the options that only set a value.
    const std::map<int, Mode> modes = {{kService, Mode::Service}, {kExplain, Mode::Explain},
                                       {kList, Mode::List},       {kListAll, Mode::ListAll},
                                       {kEdit, Mode::Edit},       {kSorted, Mode::Sorted},
                                       {'h', Mode::Help},         {'V', Mode::Version}};
    // Keeps getopt_long from printing its own messages: errors go back to the caller as text and
    // are shown in this program's form.
    opterr = 0;
    optind = 1;
    for (;;) {
        const int previous = optind;
        const int option = getopt_long(argc, argv, "hV", kOptions, nullptr);
        if (option == -1)
            break;
        const std::string given = previous < argc ? argv[previous] : "";
        // getopt_long leaves in optopt the letter of an unknown short option, 0 for an unknown
        // long one, and the table value for a known long one used wrongly. So a final --owner
        // gives 263 and no '=', hence "needs a value", while --strict=x has an '=' and is refused
        // as unknown.
        if (option == '?')
            return optopt != 0 && optopt < 256 ? "unknown option -" + std::string(1, char(optopt))
                   : given.find('=') != std::string::npos || optopt == 0
                       ? "unknown option " + in_quotes(given)
                       : "option " + in_quotes(given) + " needs a value";
        if (const auto mode = modes.find(option); mode != modes.end()) {
            // --service beside a listing or an explanation names the service
            // file whose module arguments they take.
            const auto takes_service = [](Mode m) {
                // The modes that decide by module arguments and so can take them from a service
                // file. --service with --edit or --sorted is not merged and ends in the error
                // below.
                return m == Mode::Explain || m == Mode::List || m == Mode::ListAll;
            };
            // Works in either order. With "--service --list" the mode is Service and becomes List;
            // with "--list --service" it is List already and stays so. A further --explain then
            // finds List as the mode and is refused.
            if (line.mode_given && (line.mode == Mode::Service || mode->second == Mode::Service) &&
                takes_service(line.mode == Mode::Service ? mode->second : line.mode)) {
                line.from_service = true;
                line.mode = line.mode == Mode::Service ? mode->second : line.mode;
                continue;
            }
            // Giving the same mode twice is harmless; only two different ones clash.
            if (line.mode_given && line.mode != mode->second)
                return "only one of --service, --explain, --list, --list-all, --edit, --sorted, "
                       "--help and --version at a time";
            line.mode = mode->second;
            line.mode_given = true;
            continue;
        }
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
        default:
            return "unknown option " + in_quotes(given);
        }
        // Options that belong to one mode only are checked below.
    }
    // The loop ends with optind at the first operand, past a "--" if there was one, and the
    // operands stand together in the order given.
    line.operands.assign(argv + optind, argv + argc);
    return std::nullopt;
}

// Whether the module arguments after the first `fixed` operands name one or
// two tables.
bool table_count_fits(const std::vector<std::string> &operands, std::size_t fixed)
{
    // Must come before the range below: an iterator moved past the end is undefined behaviour.
    if (operands.size() < fixed)
        return false;
    const std::vector<std::string> arguments(operands.begin() + static_cast<long>(fixed),
                                             operands.end());
    // Counts what module_setting takes for tables, not the words themselves: in "alice /bin/x T
    // audit" with two fixed operands, audit does not make a second table.
    const std::size_t tables = module_setting(arguments).tables.size();
    return tables == 1 || tables == 2;
}

// The operands of a listing or an explanation: `subjects` of them (user,
// program) and module arguments that name one or two tables, or with
// --service a service file and the subjects.
std::optional<std::string> request_fits(const CommandLine &line, std::size_t subjects,
                                        const char *usage, const char *service_usage)
{
    // The module arguments come from the file here, so the count is exact: --explain has two
    // subjects and needs three operands. How many tables the file names is known only once it is
    // read, and request_of tests it then.
    if (line.from_service)
        return line.operands.size() == subjects + 1 ? std::nullopt
                                                    : std::optional<std::string>(service_usage);
    return table_count_fits(line.operands, subjects) ? std::nullopt
                                                     : std::optional<std::string>(usage);
}

// The options each mode takes, and how many operands.
std::optional<std::string> check_mode_fits(const CommandLine &line)
{
    // The modes that end in check(), which is the only reader of strict, resolve and owner.
    const bool checks = line.mode == Mode::Check || line.mode == Mode::Service;
    // Options that would have no effect are refused rather than ignored. resolve starts as true,
    // so false can only come from --no-resolve.
    if (!checks && (line.strict || !line.resolve || line.owner))
        return "--strict, --no-resolve and --owner are options of the table and service checks";
    // --list-all is left out because it adds the SSH view by itself when a second table is given.
    if (line.remote && line.mode != Mode::Explain && line.mode != Mode::List)
        return "--remote is an option of --explain and --list";
    if ((line.users_file || !line.users_from_groups.empty()) && line.mode != Mode::ListAll)
        return "--users and --users-from-group are options of --list-all";
    if (line.users_file && !line.users_from_groups.empty())
        return "--users and --users-from-group do not go together";
    // The last test catches the modes without a choice of format. The two before it depend on the
    // mode, since text suits only the checks and csv only --list-all.
    if (line.format) {
        if (checks && *line.format != "text" && *line.format != "json")
            return "--format takes text or json here, not " + in_quotes(*line.format);
        if (line.mode == Mode::ListAll && *line.format != "csv" && *line.format != "json")
            return "--list-all --format takes csv or json, not " + in_quotes(*line.format);
        if (!checks && line.mode != Mode::ListAll)
            return "--format is an option of the checks and of --list-all";
    }
    // From here on the counts are guaranteed: explain, list, sorted and edit_table index their
    // operands without testing them again.
    const std::size_t count = line.operands.size();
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
    case Mode::Edit:
        return count == 1 ? std::nullopt : std::optional<std::string>("--edit takes one TABLE");
    case Mode::Sorted:
        return count == 1 ? std::nullopt : std::optional<std::string>("--sorted takes one TABLE");
    case Mode::Help:
    case Mode::Version:
        return count == 0 ? std::nullopt
                          : std::optional<std::string>("--help and --version take no operand");
    }
    return std::nullopt;
}

// Opens a table as the module does; on failure says why on standard error.
tervanauth::FileDescriptor open_or_report(const std::string &path)
{
    tervanauth::TableOpenError why = tervanauth::TableOpenError::None;
    auto table = tervanauth::open_table(path.c_str(), &why);
    // On failure the message is already out and the empty descriptor is the only sign left, so a
    // caller tests it and sets its own status without another message.
    if (!table)
        fail(quoted_path(path) + ": " +
             (why == tervanauth::TableOpenError::NotRegularFile
                  ? "not a regular file"
                  : "cannot read: " + reason_for(errno)));
    return table;
}

// Turns the value of --owner into a user id. A name is tried first, so an account whose name is
// all digits wins over the number. A number need not belong to an existing account.
std::optional<uid_t> parse_owner(const std::string &text)
{
    if (const auto user = user_by_name(text))
        return user->uid;
    // std::stoul would take leading blanks and signs, so anything but digits is refused first. Ten
    // digits are enough for the largest 32-bit id, 4294967295; the test below then refuses
    // ten-digit values above it, such as 4294967296.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > static_cast<uid_t>(-1))
        return std::nullopt;
    return static_cast<uid_t>(value);
}

std::string finding_line(const std::string &path, const Finding &finding)
{
    std::string line = quoted_path(path);
    if (finding.line != 0)
        line += ":" + std::to_string(finding.line);
    return line + (finding.severity == Severity::Error ? ": error: " : ": warning: ") +
           finding.message;
}

// Collects the results of a whole run across files; finish alone turns it into output and an exit
// status. The findings keep the order in which the files were checked.
struct Report {
    std::vector<std::pair<std::string, Finding>> findings; // file, finding
    // Counts the tables tried, including those that could not be opened.
    std::size_t tables = 0;
    std::size_t services = 0;
    // Kept apart from the error count because it changes the status: a run with an unreadable file
    // ends with 2 even if other files gave errors.
    bool unreadable = false;
};

// Sets both signs of a read failure, which must go together: the code "read-error" makes finish
// repeat the line on standard error, and the flag makes the exit status 2.
void unreadable_into(Report &report, const std::string &path, std::string message)
{
    report.findings.emplace_back(path,
                                 Finding{0, Severity::Error, std::move(message), "read-error"});
    report.unreadable = true;
}

void check_table_into(const std::string &path, const CheckOptions &options, Report &report)
{
    // Counted before the open, so the summary covers a table that fails to open.
    ++report.tables;
    // One descriptor for both the access checks and the lines: what is
    // judged is what is read, whatever happens to the path meanwhile.
    tervanauth::TableOpenError why = tervanauth::TableOpenError::None;
    const auto table = tervanauth::open_table(path.c_str(), &why);
    struct stat status {
    };
    if (!table) {
        // Saved at once, since the calls that follow may change errno.
        const int failure = errno;
        // There is no descriptor to judge here, so the access check works from the path. This is
        // reported through its findings and not as a read failure: unreadable stays as it was.
        if (why == tervanauth::TableOpenError::NotRegularFile)
            for (auto &finding : check_table_access(path, options))
                report.findings.emplace_back(path, std::move(finding));
        else
            unreadable_into(report, path, "cannot read: " + reason_for(failure));
        return;
    }
    if (::fstat(table.get(), &status) != 0) {
        unreadable_into(report, path, "cannot read: " + reason_for(errno));
        return;
    }
    // Uses the status of the open descriptor, not a second look at the path. These findings come
    // before those of the lines in the report.
    for (auto &finding : check_table_access(path, status, options))
        report.findings.emplace_back(path, std::move(finding));
    try {
        for (auto &finding : check_table_lines(table.get(), options))
            report.findings.emplace_back(path, std::move(finding));
    } catch (const TableReadError &failure) {
        // Half a table proves nothing: no findings of it, and the run fails.
        std::erase_if(report.findings, [&](const auto &entry) {
            return entry.first == path && entry.second.line != 0;
        });
        unreadable_into(report, path, failure.what());
    }
}

// For example "2 services and 1 table checked: 0 errors, 3 warnings". The services are left out
// when none were checked.
std::string summary_line(const Report &report, std::size_t errors, std::size_t warnings)
{
    std::string what = std::to_string(report.tables) + (report.tables == 1 ? " table" : " tables");
    if (report.services > 0)
        what = std::to_string(report.services) +
               (report.services == 1 ? " service and " : " services and ") + what;
    return what + " checked: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
}

// Prints the report and derives the exit status. An unreadable file outranks errors, and warnings
// alone give 0 unless strict is set.
int finish(const Report &report, bool strict, bool json)
{
    std::size_t errors = 0;
    std::size_t warnings = 0;
    // The conditional yields one of the two counters itself, so the increment lands on the right
    // one.
    for (const auto &[path, finding] : report.findings)
        ++(finding.severity == Severity::Error ? errors : warnings);
    if (json) {
        Json findings = Json::array();
        for (const auto &[path, finding] : report.findings)
            findings.push_back(
                {{"file", path},
                 {"line", finding.line},
                 {"level", finding.severity == Severity::Error ? "error" : "warning"},
                 {"code", finding.code},
                 {"message", finding.message}});
        // The ordered JSON type keeps the keys in the order written here, so the output has a
        // stable layout.
        std::cout << json_text(Json{{"findings", findings},
                                    {"tables", report.tables},
                                    {"services", report.services},
                                    {"errors", errors},
                                    {"warnings", warnings}})
                  << "\n";
    } else {
        for (const auto &[path, finding] : report.findings)
            std::cout << finding_line(path, finding) << "\n";
        std::cout << summary_line(report, errors, warnings) << "\n";
    }
    // A file that could not be read is said where a redirected report does
    // not hide it, as compilers and visudo -c do.
    std::cout.flush();
    // Standard output was flushed first, so on a shared terminal these lines come after the report
    // instead of in the middle of it.
    for (const auto &[path, finding] : report.findings)
        if (finding.code == "read-error")
            std::cerr << "tervanauth-check: " << finding_line(path, finding) << "\n";
    if (report.unreadable)
        return kTrouble;
    return errors > 0 || (strict && warnings > 0) ? kFindings : kClean;
}

int check(const CommandLine &line)
{
    CheckOptions options;
    options.resolve_groups = line.resolve;
    // Settled before any file is opened: with an unknown owner the ownership findings would mean
    // nothing. Without --owner the default of CheckOptions stands, which is user id 0.
    if (line.owner) {
        const auto owner = parse_owner(*line.owner);
        if (!owner)
            return usage_error("no such user: " + in_quotes(*line.owner));
        options.owner = *owner;
    }
    Report report;
    if (line.mode == Mode::Service) {
        // A table named on several module lines or by several services is
        // checked, reported and counted once.
        std::set<std::string> checked_tables;
        for (const auto &service : line.operands) {
            ++report.services;
            try {
                // Returns findings already paired with their file, and the tables the service
                // names. Those tables are then checked with the same options as tables given
                // directly.
                ServiceCheck checked = check_service(service, TERVANAUTH_PAM_MODULE_DIR);
                for (auto &finding : checked.findings)
                    report.findings.push_back(std::move(finding));
                for (const auto &table : checked.tables)
                    if (checked_tables.insert(table).second)
                        check_table_into(table, options, report);
            } catch (const ServiceReadError &failure) {
                // The loop goes on: one unreadable service does not hide the findings of the
                // others, though the run still ends with 2.
                unreadable_into(report, service, failure.what());
            }
        }
    } else {
        for (const auto &table : line.operands)
            check_table_into(table, options, report);
    }
    // An absent format compares unequal to "json", which gives the text report.
    return finish(report, line.strict, line.format == "json");
}

// The module refuses every request for a relative table path: a listing or
// an explanation would answer for a reason it does not show.
std::optional<std::string> relative_table(const std::vector<std::string> &tables)
{
    for (const auto &table : tables)
        if (!tervanauth::is_absolute_table_path(table.c_str()))
            return relative_path_reason(table);
    return std::nullopt;
}

// What a listing or an explanation is about (a user, and a program) and the
// module arguments it decides by: the operands after them, or with --service
// the arguments of the first line of the service file (its first operand)
// that names the module. A table check is not asked for: --service alone does
// that.
struct Request {
    std::vector<std::string> subject;
    ModuleSetting setting;
};

// Needs the operand counts that check_mode_fits has tested, with the same number of subjects as
// there: 2 for explain, 1 for list, 0 for list_all. What it throws is not caught by those callers
// and ends the run in main with status 2.
Request request_of(const CommandLine &line, std::size_t subjects)
{
    // With --service the file is operand 0 and the subjects follow: "sshd alice" with one subject
    // gives first = 1 and the subject alice.
    const std::size_t first = line.from_service ? 1 : 0;
    Request request;
    request.subject.assign(line.operands.begin() + static_cast<long>(first),
                           line.operands.begin() + static_cast<long>(first + subjects));
    // Here the arguments follow the subjects: "alice T audit" with one subject leaves T and audit
    // for module_setting.
    if (!line.from_service) {
        request.setting = module_setting(std::vector<std::string>(
            line.operands.begin() + static_cast<long>(subjects), line.operands.end()));
        return request;
    }
    const std::string &service = line.operands[0];
    // Only the module arguments are wanted; the findings of the check are dropped.
    const ServiceCheck checked = check_service(service, TERVANAUTH_PAM_MODULE_DIR);
    if (!checked.lists_module)
        throw std::runtime_error(quoted_path(service) + " does not name " + "pam_tervanauth.so");
    request.setting = module_setting(checked.module_arguments);
    // The same limit table_count_fits sets for arguments on the command line, which is not applied
    // to a service file.
    const std::size_t tables = request.setting.tables.size();
    if (tables < 1 || tables > 2)
        throw std::runtime_error(quoted_path(service) + ": the module line names " +
                                 std::to_string(tables) + " tables, not one or two");
    return request;
}

int explain(const CommandLine &line)
{
    const Request request = request_of(line, 2);
    const ModuleSetting &setting = request.setting;
    const Explanation explanation =
        explain_decision(request.subject[0], request.subject[1], line.remote, setting);
    // The verdict stands alone on the first line and the reasons are indented below it, so a
    // script can read one line.
    std::cout << verdict_name(explanation.verdict) << "\n";
    for (const auto &reason : explanation.reasons)
        std::cout << "  " << reason << "\n";
    // A caution still lets the program run, so it ends with 0 like a grant.
    return explanation.verdict == Verdict::Refused ? kFindings : kClean;
}

int sorted(const CommandLine &line)
{
    const std::string &path = line.operands[0];
    const auto table = open_or_report(path);
    if (!table)
        return kTrouble;
    // The whole result is built in memory before a byte is printed, so a failure midway leaves
    // standard output empty.
    std::string text;
    try {
        text = sorted_table(table.get());
    } catch (const TableReadError &failure) {
        // Nothing goes to standard output: a cut table must not be installed.
        std::cerr << quoted_path(path) << ": error: " << failure.what() << "\n";
        return kTrouble;
    } catch (const std::length_error &failure) {
        return fail(quoted_path(path) + ": " + failure.what());
    }
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed before the test: with the text still in the buffer, a full disk would go unnoticed
    // and the status would be 0.
    std::cout.flush();
    return std::cout ? kClean : fail("cannot write the sorted table");
}

// The views a listing shows: local logins, and SSH logins when asked for or
// when a remote table is given.
std::vector<bool> views_of(const std::vector<std::string> &tables, bool remote)
{
    // false is the local view and true the SSH view. The local one is always present and comes
    // first.
    std::vector<bool> views = {false};
    if (remote || tables.size() == 2)
        views.push_back(true);
    return views;
}

int list(const CommandLine &line)
{
    const Request request = request_of(line, 1);
    const std::string &user = request.subject[0];
    const ModuleSetting &setting = request.setting;
    const std::vector<std::string> &tables = setting.tables;
    const auto account = user_by_name(user);
    // list stops for an unknown user, since it needs the account to test whether the table can be
    // read.
    if (!account)
        return fail("no such user: " + in_quotes(user));
    if (const auto relative = relative_table(tables))
        return fail(*relative);
    // Shared by both views, so the second can reuse what the first looked up.
    NameCache names;
    std::cout << "membership: " << membership_rule(setting.grouplist) << "\n";
    for (const bool is_remote : views_of(tables, line.remote)) {
        // One review for each view; review.table() then tells which of the tables that view is
        // decided by.
        const AccessReview review(tables, is_remote);
        const std::string &table = review.table();
        std::cout << user << (is_remote ? ", SSH logins" : ", local logins") << " ("
                  << quoted_path(table) << "):\n";
        // Only a definite No ends the view. Any other answer lets the listing go on.
        if (can_read_as(*account, table) == Readable::No) {
            std::cout << "  no program: " << user << " cannot read " << quoted_path(table)
                      << " (in an ordinary host the module runs with " << user
                      << "'s privileges)\n";
            continue;
        }
        const auto granted = review.for_user(user, names);
        if (granted.empty())
            std::cout << "  no program\n";
        for (const auto &access : granted)
            std::cout << "  " << access.program << "\t" << access_name(access.verdict) << "\t(line "
                      << access.line << ")\n";
    }
    return kClean;
}

// The errors of the listed tables, on standard error: a review of a broken
// table would list what the module does with a table nobody meant.
bool report_table_errors(const std::vector<std::string> &tables)
{
    // Becomes true when a table cannot be opened or read or has an error, but not for warnings.
    // The loop goes through all tables, so every problem is shown in one run.
    bool any = false;
    CheckOptions options;
    // Group names are not looked up here, so a group the system does not know is not among the
    // errors.
    options.resolve_groups = false;
    for (const auto &table : tables) {
        const auto file = open_or_report(table);
        if (!file) {
            any = true;
            continue;
        }
        try {
            for (const auto &finding : check_table_lines(file.get(), options))
                if (finding.severity == Severity::Error) {
                    // Standard output is kept for the CSV or JSON of the review.
                    std::cerr << finding_line(table, finding) << "\n";
                    any = true;
                }
        } catch (const TableReadError &failure) {
            std::cerr << quoted_path(table) << ": error: " << failure.what() << "\n";
            any = true;
        }
    }
    return any;
}

// Returns the text, or an empty string on any failure. It only feeds a warning in
// review_population, so a missing or unreadable file must not stop the review.
std::string local_file_text(const char *path)
{
    const tervanauth::FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return {};
    try {
        // The limit is 64 MiB (64 << 20 = 67108864 bytes).
        return read_whole(file.get(), std::size_t{64} << 20);
    } catch (...) {
        return {};
    }
}

// The users a review covers: those named in --users FILE or listed by the
// --users-from-group groups, or else every user the name service enumerates,
// with a count and, when that looks like local users only, a warning.
std::vector<std::string> review_population(const CommandLine &line)
{
    if (line.users_file) {
        const std::string &path = *line.users_file;
        // Opened as any file an administrator names: not through a symbolic
        // link, and only a regular file, read whole or not at all.
        const tervanauth::FileDescriptor file(
            ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
        struct stat status {
        };
        // A failed open skips fstat, so errno belongs to whichever call failed.
        if (!file || ::fstat(file.get(), &status) != 0)
            throw std::runtime_error(quoted_path(path) + ": cannot read: " + reason_for(errno));
        // The type is tested on the open descriptor, so the path cannot be swapped in between.
        // O_NONBLOCK lets the open of a FIFO return at once, and it is refused here instead of
        // holding up the run.
        if (!S_ISREG(status.st_mode))
            throw std::runtime_error(quoted_path(path) + ": not a regular file");
        auto users = users_of_text(read_whole(file.get(), std::size_t{256} << 20));
        // The counts go to standard error to keep them out of the CSV or JSON. They let the
        // administrator see whether the population is as large as expected.
        std::cerr << "tervanauth-check: " << users.size() << " users named in " << quoted_path(path)
                  << "\n";
        return users;
    }
    if (!line.users_from_groups.empty()) {
        auto users = users_of_groups(line.users_from_groups);
        std::cerr << "tervanauth-check: " << users.size() << " users listed by the groups\n";
        return users;
    }
    auto users = all_users();
    std::cerr << "tervanauth-check: " << users.size() << " users enumerated by the name service\n";
    // Only for the enumerated population: names given by a file or by groups are the
    // administrator's own choice.
    if (const auto warning = local_only_warning(users, local_file_text("/etc/passwd"),
                                                local_file_text("/etc/nsswitch.conf")))
        std::cerr << "tervanauth-check: warning: " << *warning << "\n";
    return users;
}

// Every user of the population against every program, for an access review:
// each table read for each program once, each user's entry and group list
// and each distinct group looked up once, each line written as it is found.
int list_all(const CommandLine &line)
{
    const ModuleSetting setting = request_of(line, 0).setting;
    const std::vector<std::string> &tables = setting.tables;
    // This and the population come before the first byte of output, so a failure there leaves no
    // half-written document.
    if (const auto relative = relative_table(tables))
        return fail(*relative);
    // Errors in a table do not stop the review; they are remembered and turn the final status into
    // 1.
    const bool broken = report_table_errors(tables);
    const auto users = review_population(line);
    std::cerr << "tervanauth-check: membership: " << membership_rule(setting.grouplist) << "\n";
    const bool json = line.format == "json";
    // Written before each object and changed after the first, so commas stand only between
    // objects. With no object at all the output is "[]".
    const char *separator = "\n  ";
    if (json)
        std::cout << "[";
    else
        std::cout << "login,program,user,access,table,line\r\n";
    bool any = false;
    NameCache names;
    // The false is fixed because --remote is refused with --list-all: the SSH view appears only
    // when there are two tables.
    for (const bool remote : views_of(tables, false)) {
        const AccessReview review(tables, remote);
        for (const auto &user : users) {
            const auto &account = names.user(user);
            // A name without an account is not skipped, unlike in list: the review still decides
            // for it. Users who cannot read the table get no rows, as the module could not read it
            // for them.
            if (account && can_read_as(*account, review.table()) == Readable::No)
                continue;
            for (const auto &access : review.for_user(user, names)) {
                any = true;
                if (json) {
                    std::cout << separator
                              << json_text(Json{{"login", access.remote ? "remote" : "local"},
                                                {"program", access.program},
                                                {"user", access.user},
                                                {"access", access_name(access.verdict)},
                                                {"table", access.table},
                                                {"line", access.line}});
                    separator = ",\n  ";
                } else {
                    // Only the free text goes through csv_field; the fixed words and the line
                    // number hold nothing to quote.
                    std::cout << (access.remote ? "remote" : "local") << ","
                              << csv_field(access.program) << "," << csv_field(access.user) << ","
                              << access_name(access.verdict) << "," << csv_field(access.table)
                              << "," << access.line << "\r\n";
                }
            }
        }
    }
    if (json)
        std::cout << (any ? "\n" : "") << "]\n";
    // Printed after the loops, when the cache's counts are final.
    std::cerr << "tervanauth-check: " << names.users_looked_up() << " users and "
              << names.groups_looked_up() << " distinct groups looked up\n";
    std::cout.flush();
    // A failed write outranks broken tables: an incomplete review ends with 2 whatever the tables
    // were like.
    if (!std::cout)
        return fail("cannot write the review");
    return broken ? kFindings : kClean;
}

// Both tests of the command line come before any file is opened, so a usage error has no side
// effects. The mode functions rely on this order for their operands.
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
        // The macro must expand to a string literal, since it is joined to its neighbours at
        // compile time.
        std::cout << "tervanauth-check " TERVANAUTH_VERSION "\n";
        return kClean;
    case Mode::Explain:
        return explain(line);
    case Mode::Sorted:
        return sorted(line);
    case Mode::List:
        return list(line);
    case Mode::ListAll:
        return list_all(line);
    case Mode::Edit:
        return edit_table(line.operands[0]);
    case Mode::Check:
    case Mode::Service:
        // Both modes share check, which looks at the mode again to choose between tables and
        // services.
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
        // Covers what the modes throw on purpose, as request_of and review_population do, and
        // library failures. An exception becomes a message and status 2 instead of ending the
        // process abnormally.
        return fail(e.what());
    }
}
