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
#include "explain.h"
#include "group_db.h"
#include "table_check.h"

namespace
{

using namespace tervanauth::admin;

constexpr int kClean = 0;
constexpr int kFindings = 1;
constexpr int kTrouble = 2;

constexpr const char *kUsage =
    "usage: tervanauth-check [--no-resolve] [--owner USER] TABLE...\n"
    "       tervanauth-check --explain USER PROGRAM [--remote] TABLE [REMOTE_TABLE]\n"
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

int check_tables(const std::vector<std::string> &paths, const CheckOptions &options)
{
    std::size_t errors = 0;
    std::size_t warnings = 0;
    bool unreadable = false;
    const auto report = [&](const std::string &path, const std::vector<Finding> &findings) {
        for (const auto &finding : findings) {
            print(path, finding);
            ++(finding.severity == Severity::Error ? errors : warnings);
        }
    };
    for (const auto &path : paths) {
        const auto access = check_table_access(path, options);
        report(path, access);
        tervanauth::TableOpenError why = tervanauth::TableOpenError::None;
        const auto table = tervanauth::open_table(path.c_str(), &why);
        if (!table) {
            if (why != tervanauth::TableOpenError::NotRegularFile) {
                fail(path + ": cannot read: " + reason_for(errno));
                unreadable = true;
            }
            continue;
        }
        try {
            report(path, check_table_content(table.get(), options));
        } catch (const TableReadError &failure) {
            // Half a table proves nothing: no findings, and the run fails.
            std::cout << path << ": error: " << failure.what() << "\n";
            ++errors;
            unreadable = true;
        }
    }
    std::cout << paths.size() << (paths.size() == 1 ? " table" : " tables")
              << " checked: " << errors << (errors == 1 ? " error, " : " errors, ") << warnings
              << (warnings == 1 ? " warning\n" : " warnings\n");
    if (unreadable)
        return kTrouble;
    return errors > 0 ? kFindings : kClean;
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

    CheckOptions options;
    std::vector<std::string> tables;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--no-resolve") {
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
        return usage_error("no table given");
    return check_tables(tables, options);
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
