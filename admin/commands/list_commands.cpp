/*
 * Answers questions about one user's access, and prints a table in sorted order. Both user queries
 * turn the command line into a request holding the subject operands and the module setting: one
 * prints a single decision with its reasons, the other walks the login views and lists what each
 * grants. Sorting stands apart, building the whole text in memory before any of it is written.
 */
#include "commands/list_commands.h"

#include <iostream>
#include <stdexcept>

#include "commands/service_line.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "review/explain.h"
#include "review/listing.h"
#include "system/group_db.h"
#include "system/name_cache.h"
#include "system/read_as.h"
#include "system/read_file.h"
#include "table/table_check.h"

namespace tervanauth::admin
{

int explain(const CommandLine &line)
{
    const Request request = request_of(line, 2);
    const ModuleSetting &setting = request.setting;
    const Explanation explanation =
        explain_decision(request.subject[0], request.subject[1], line.remote, setting);
    std::cout << verdict_name(explanation.verdict) << "\n";
    for (const auto &reason : explanation.reasons)
        std::cout << "  " << reason << "\n";
    // Only a refusal is a finding: a caution verdict also returns kClean, so a script that must
    // tell it from granted has to read the first line printed.
    return explanation.verdict == Verdict::Refused ? kFindings : kClean;
}

int sorted(const CommandLine &line)
{
    const std::string &path = line.operands[0];
    const auto table = open_or_report(path);
    if (!table)
        return kTrouble;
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
    // Flushing before the stream is tested brings out a failed write, such as a full disk, while
    // it can still change the exit status.
    std::cout.flush();
    return std::cout ? kClean : fail("cannot write the sorted table");
}

int list(const CommandLine &line)
{
    const Request request = request_of(line, 1);
    const std::string &user = request.subject[0];
    const ModuleSetting &setting = request.setting;
    const std::vector<std::string> &tables = setting.tables;
    const auto account = user_by_name(user);
    if (!account)
        return fail("no such user: " + in_quotes(user));
    if (const auto relative = relative_table(tables))
        return fail(*relative);
    // Declared outside the loop so that every view shares one cache.
    NameCache names;
    std::cout << "membership: " << membership_rule(setting.grouplist) << "\n";
    for (const bool is_remote : views_of(tables, line.remote)) {
        const AccessReview review(tables, is_remote, names);
        const std::string &table = review.table();
        std::cout << shown_name(user) << (is_remote ? ", SSH logins" : ", local logins") << " ("
                  << quoted_path(table) << "):\n";
        // Only a definite No ends a view here: when readability cannot be told, the programs are
        // still listed by the table's rows.
        if (can_read_as(*account, table) == Readable::No) {
            std::cout << "  no program: " << shown_name(user) << " cannot read "
                      << quoted_path(table) << " (in an ordinary host the module runs with "
                      << shown_name(user) << "'s privileges)\n";
            continue;
        }
        const auto granted = review.for_user(user);
        if (granted.empty())
            std::cout << "  no program\n";
        for (const auto &access : granted)
            std::cout << "  " << shown_name(access.program) << "\t" << verdict_name(access.verdict)
                      << "\t(line " << access.line << ")\n";
    }
    return kClean;
}

} // namespace tervanauth::admin
