/*
 * Lists access by asking the decision about one program after another. The program names come from
 * the table that the module arguments choose, and each is then decided under the full argument
 * list, so the chosen table supplies only the candidates. Refusals are dropped from the result.
 */
#include "listing.h"

#include <cstring>
#include <pwd.h>
#include <set>
#include <stdexcept>

#include "access_table.h"
#include "explain.h"

namespace tervanauth::admin
{

std::vector<std::string> program_names(const std::string &table)
{
    TableOpenError why = TableOpenError::None;
    const FileDescriptor file = open_table(table.c_str(), &why);
    if (!file)
        throw std::runtime_error(
            table + ": cannot be opened" +
            (why == TableOpenError::NotRegularFile ? " (not a regular file)" : ""));
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    LineReader reader(file.get());
    while (const auto line = reader.next()) {
        if (is_comment(*line))
            continue;
        const auto row = split_row(row_content(*line));
        // Rows that do not parse, or whose name is empty or too long, are skipped without an
        // error.
        if (!row || row->name.empty() || row->name.size() > kLongestProgramName)
            continue;
        const std::string_view name = row->name;
        // The set only detects repeats; the vector keeps the order in which names first appear.
        if (seen.insert(std::string(name)).second)
            names.emplace_back(name);
    }
    // next() also ends the loop on a read error, so without this test a partial list would pass
    // for a whole one.
    if (reader.failed())
        throw std::runtime_error(table + ": cannot read: " + std::strerror(reader.error()));
    return names;
}

std::string listed_table(const std::vector<std::string> &tables, bool remote)
{
    const std::vector<const char *> arguments = as_arguments(tables);
    const char *table = chosen_table(arguments, remote);
    return table != nullptr ? table : "";
}

std::vector<Access> list_access(const std::string &user, bool remote,
                                const std::vector<std::string> &tables)
{
    std::vector<Access> out;
    const std::string table = listed_table(tables, remote);
    // No table was chosen, so there are no programs to ask about.
    if (table.empty())
        return out;
    for (const auto &program : program_names(table)) {
        Decision decision;
        decide_for(user, program, remote, tables, decision);
        if (decision.verdict != Verdict::Refused)
            out.push_back({user, program, remote, decision.verdict, decision.table, decision.line});
    }
    return out;
}

std::vector<std::string> all_users()
{
    std::vector<std::string> users;
    // Rewinds the enumeration, which is state shared by the whole process. Each entry may be
    // overwritten by the next getpwent(), so the name is copied at once.
    setpwent();
    while (const passwd *entry = getpwent()) // NOLINT(concurrency-mt-unsafe): one thread
        users.emplace_back(entry->pw_name);
    endpwent();
    return users;
}

const char *access_name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Granted:
        return "at once";
    case Verdict::Caution:
        return "after the caution";
    case Verdict::Refused:
        break;
    }
    return "refused";
}

} // namespace tervanauth::admin
