// tervanauth-check: checks access tables, explains the module's decision for
// one user and program, and prints a table in the order the lookup needs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "access_table.h"
#include "edit.h"
#include "explain.h"
#include "group_db.h"
#include "listing.h"
#include "quoting.h"
#include "service_check.h"
#include "table_check.h"

namespace
{

using namespace tervanauth::admin;

constexpr int kClean = 0;
constexpr int kFindings = 1;
constexpr int kTrouble = 2;

constexpr const char *kUsage =
    "usage: tervanauth-check [--no-resolve] [--owner USER] [--strict] [--format=text|json] "
    "TABLE...\n"
    "       tervanauth-check [--strict] [--format=text|json] --service FILE...\n"
    "       tervanauth-check --explain USER PROGRAM [--remote] TABLE [REMOTE_TABLE]\n"
    "       tervanauth-check --list USER [--remote] TABLE [REMOTE_TABLE]\n"
    "       tervanauth-check --list-all [--format=csv|json] TABLE [REMOTE_TABLE]\n"
    "       tervanauth-check --edit TABLE\n"
    "       tervanauth-check --sorted TABLE\n"
    "       tervanauth-check --help | --version\n";

constexpr const char *kHelp =
    "\n"
    "Checks pam_tervanauth access tables by the module's own lookup rules.\n"
    "\n"
    "  TABLE...         report errors and warnings as FILE:LINE: error|warning: message;\n"
    "                   exit 0 with no errors, 1 with errors, 2 when a table cannot be read\n"
    "  --no-resolve     do not look group names and ids up in the group database\n"
    "  --owner USER     the user that must own tables (default root)\n"
    "  --strict         warnings count as errors (exit 1)\n"
    "  --format=json    the findings as one JSON document\n"
    "  --service        check PAM service files that name the module, and their tables\n"
    "  --list           the programs USER may run, at once or after the caution\n"
    "  --list-all       for every program, every user who may run it (CSV or JSON)\n"
    "  --edit           edit TABLE in a locked copy, check it, install it atomically\n"
    "  --explain        what the module decides for USER running PROGRAM: granted, caution\n"
    "                   or refused, then why; --remote as for an SSH login; exit 0 for\n"
    "                   granted or caution, 1 for refused\n"
    "  --sorted         print TABLE in the order the lookup needs; the file is not changed\n";

int fail(const std::string &message)
{
    std::cerr << "tervanauth-check: " << message << "\n";
    return kTrouble;
}

int usage_error(const std::string &message)
{
    std::cerr << "tervanauth-check: " << message << "\n" << kUsage;
    return kTrouble;
}

std::string reason_for(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// Opens a table as the module does; on failure says why on standard error.
tervanauth::FileDescriptor open_or_report(const std::string &path)
{
    tervanauth::TableOpenError why = tervanauth::TableOpenError::None;
    auto table = tervanauth::open_table(path.c_str(), &why);
    if (!table)
        fail(path + ": " +
             (why == tervanauth::TableOpenError::NotRegularFile
                  ? "not a regular file"
                  : "cannot read: " + reason_for(errno)));
    return table;
}

std::optional<uid_t> parse_owner(const std::string &text)
{
    if (const auto user = user_by_name(text))
        return user->uid;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > static_cast<uid_t>(-1))
        return std::nullopt;
    return static_cast<uid_t>(value);
}

void print(const std::string &path, const Finding &finding)
{
    std::cout << path;
    if (finding.line != 0)
        std::cout << ":" << finding.line;
    std::cout << (finding.severity == Severity::Error ? ": error: " : ": warning: ")
              << finding.message << "\n";
}

struct Report {
    std::vector<std::pair<std::string, Finding>> findings; // file, finding
    std::size_t tables = 0;
    std::size_t services = 0;
    bool unreadable = false;
};

void check_table_into(const std::string &path, const CheckOptions &options, Report &report)
{
    ++report.tables;
    for (auto &finding : check_table_access(path, options))
        report.findings.emplace_back(path, std::move(finding));
    tervanauth::TableOpenError why = tervanauth::TableOpenError::None;
    const auto table = tervanauth::open_table(path.c_str(), &why);
    if (!table) {
        if (why != tervanauth::TableOpenError::NotRegularFile) {
            report.findings.emplace_back(
                path,
                Finding{0, Severity::Error, "cannot read: " + reason_for(errno), "read-error"});
            report.unreadable = true;
        }
        return;
    }
    try {
        for (auto &finding : check_table_lines(table.get(), options))
            report.findings.emplace_back(path, std::move(finding));
    } catch (const TableReadError &failure) {
        // Half a table proves nothing: no findings of it, and the run fails.
        std::erase_if(report.findings, [&](const auto &entry) {
            return entry.first == path && entry.second.line != 0;
        });
        report.findings.emplace_back(path,
                                     Finding{0, Severity::Error, failure.what(), "read-error"});
        report.unreadable = true;
    }
}

std::string summary_line(const Report &report, std::size_t errors, std::size_t warnings)
{
    std::string what = std::to_string(report.tables) + (report.tables == 1 ? " table" : " tables");
    if (report.services > 0)
        what = std::to_string(report.services) +
               (report.services == 1 ? " service and " : " services and ") + what;
    return what + " checked: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
}

int finish(const Report &report, bool strict, bool json)
{
    std::size_t errors = 0;
    std::size_t warnings = 0;
    for (const auto &[path, finding] : report.findings)
        ++(finding.severity == Severity::Error ? errors : warnings);
    if (json) {
        std::cout << "{\"findings\": [";
        const char *separator = "\n  ";
        for (const auto &[path, finding] : report.findings) {
            std::cout << separator << "{\"file\": " << json_string(path)
                      << ", \"line\": " << finding.line << ", \"level\": \""
                      << (finding.severity == Severity::Error ? "error" : "warning")
                      << "\", \"code\": " << json_string(finding.code)
                      << ", \"message\": " << json_string(finding.message) << "}";
            separator = ",\n  ";
        }
        std::cout << (report.findings.empty() ? "" : "\n") << "], \"tables\": " << report.tables
                  << ", \"services\": " << report.services << ", \"errors\": " << errors
                  << ", \"warnings\": " << warnings << "}\n";
    } else {
        for (const auto &[path, finding] : report.findings)
            print(path, finding);
        std::cout << summary_line(report, errors, warnings) << "\n";
    }
    if (report.unreadable)
        return kTrouble;
    return errors > 0 || (strict && warnings > 0) ? kFindings : kClean;
}

int explain(std::vector<std::string> args)
{
    bool remote = false;
    std::erase_if(args,
                  [&](const std::string &arg) { return arg == "--remote" && (remote = true); });
    if (args.size() < 3 || args.size() > 4)
        return usage_error("--explain takes USER PROGRAM [--remote] TABLE [REMOTE_TABLE]");
    const Explanation explanation =
        explain_decision(args[0], args[1], remote, {args.begin() + 2, args.end()});
    std::cout << verdict_name(explanation.verdict) << "\n";
    for (const auto &reason : explanation.reasons)
        std::cout << "  " << reason << "\n";
    return explanation.verdict == Verdict::Refused ? kFindings : kClean;
}

int sorted(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return usage_error("--sorted takes one TABLE");
    const auto table = open_or_report(args[0]);
    if (!table)
        return kTrouble;
    std::string text;
    try {
        text = sorted_table(table.get());
    } catch (const TableReadError &failure) {
        // Nothing goes to standard output: a cut table must not be installed.
        std::cout << std::flush;
        std::cerr << args[0] << ": error: " << failure.what() << "\n";
        return kTrouble;
    } catch (const std::length_error &failure) {
        return fail(args[0] + ": " + failure.what());
    }
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    return std::cout ? kClean : fail("cannot write the sorted table");
}

// The module refuses every request for a relative table path: a listing would
// say "no program" for a reason it does not show.
std::optional<std::string> relative_table(const std::vector<std::string> &tables)
{
    for (const auto &table : tables)
        if (!tervanauth::is_absolute_table_path(table.c_str()))
            return relative_path_reason(table);
    return std::nullopt;
}

// USER [--remote] TABLE [REMOTE_TABLE]: the local view, and the remote one
// when asked for or when a remote table is given.
int list(std::vector<std::string> args)
{
    bool remote = false;
    std::erase_if(args,
                  [&](const std::string &arg) { return arg == "--remote" && (remote = true); });
    if (args.size() < 2 || args.size() > 3)
        return usage_error("--list takes USER [--remote] TABLE [REMOTE_TABLE]");
    const std::string user = args[0];
    const std::vector<std::string> tables(args.begin() + 1, args.end());
    if (!user_by_name(user))
        return fail("no such user: " + user);
    if (const auto relative = relative_table(tables))
        return fail(*relative);
    std::vector<bool> views = {false};
    if (remote || tables.size() == 2)
        views.push_back(true);
    for (const bool is_remote : views) {
        const auto granted = list_access(user, is_remote, tables);
        const std::string table = listed_table(tables, is_remote);
        std::cout << user << (is_remote ? ", SSH logins" : ", local logins") << " (" << table
                  << "):\n";
        if (granted.empty())
            std::cout << "  no program\n";
        for (const auto &access : granted)
            std::cout << "  " << access.program << "\t" << access_name(access.verdict) << "\t(line "
                      << access.line << ")\n";
    }
    return kClean;
}

// [--format=csv|json] TABLE [REMOTE_TABLE]: every user the name service
// enumerates against every program, for an access review.
int list_all(std::vector<std::string> args)
{
    bool json = false;
    std::erase_if(args, [&](const std::string &arg) {
        if (arg == "--format=json")
            return json = true;
        return arg == "--format=csv";
    });
    if (args.empty() || args.size() > 2)
        return usage_error("--list-all takes [--format=csv|json] TABLE [REMOTE_TABLE]");
    if (const auto relative = relative_table(args))
        return fail(*relative);
    std::vector<Access> all;
    const auto users = all_users();
    for (const bool remote : {false, true}) {
        if (remote && args.size() == 1)
            break;
        for (const auto &user : users)
            for (auto &access : list_access(user, remote, args))
                all.push_back(std::move(access));
    }
    if (json) {
        std::cout << "[";
        const char *separator = "\n  ";
        for (const auto &access : all) {
            std::cout << separator << "{\"login\": \"" << (access.remote ? "remote" : "local")
                      << "\", \"program\": " << json_string(access.program)
                      << ", \"user\": " << json_string(access.user) << ", \"access\": \""
                      << access_name(access.verdict)
                      << "\", \"table\": " << json_string(access.table)
                      << ", \"line\": " << access.line << "}";
            separator = ",\n  ";
        }
        std::cout << (all.empty() ? "" : "\n") << "]\n";
    } else {
        std::cout << "login,program,user,access,table,line\n";
        for (const auto &access : all)
            std::cout << (access.remote ? "remote" : "local") << "," << csv_field(access.program)
                      << "," << csv_field(access.user) << "," << access_name(access.verdict) << ","
                      << csv_field(access.table) << "," << access.line << "\n";
    }
    return kClean;
}

int run(std::vector<std::string> args)
{
    if (args.empty())
        return usage_error("no table given");
    if (args[0] == "--help") {
        std::cout << kUsage << kHelp;
        return kClean;
    }
    if (args[0] == "--version") {
        std::cout << "tervanauth-check " TERVANAUTH_VERSION "\n";
        return kClean;
    }
    if (args[0] == "--explain")
        return explain({args.begin() + 1, args.end()});
    if (args[0] == "--sorted")
        return sorted({args.begin() + 1, args.end()});
    if (args[0] == "--list")
        return list({args.begin() + 1, args.end()});
    if (args[0] == "--list-all")
        return list_all({args.begin() + 1, args.end()});
    if (args[0] == "--edit") {
        if (args.size() != 2)
            return usage_error("--edit takes one TABLE");
        return edit_table(args[1]);
    }

    CheckOptions options;
    std::vector<std::string> tables;
    bool strict = false;
    bool json = false;
    bool services = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--strict") {
            strict = true;
        } else if (args[i] == "--format=json" || args[i] == "--format=text") {
            json = args[i] == "--format=json";
        } else if (args[i] == "--service") {
            services = true;
        } else if (args[i] == "--no-resolve") {
            options.resolve_groups = false;
        } else if (args[i] == "--owner") {
            if (i + 1 == args.size())
                return usage_error("--owner needs a user");
            const auto owner = parse_owner(args[++i]);
            if (!owner)
                return usage_error("no such user: " + args[i]);
            options.owner = *owner;
        } else if (args[i] == "--") {
            tables.insert(tables.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (args[i].starts_with("--")) {
            return usage_error("unknown option " + args[i]);
        } else {
            tables.push_back(args[i]);
        }
    }
    if (tables.empty())
        return usage_error(services ? "no service file given" : "no table given");
    Report report;
    if (services) {
        for (const auto &service : tables) {
            ++report.services;
            ServiceCheck checked = check_service(service, TERVANAUTH_PAM_MODULE_DIR);
            for (auto &finding : checked.findings)
                report.findings.emplace_back(service, std::move(finding));
            for (const auto &table : checked.tables)
                check_table_into(table, options, report);
        }
    } else {
        for (const auto &table : tables)
            check_table_into(table, options, report);
    }
    return finish(report, strict, json);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run({argv + 1, argv + argc});
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
