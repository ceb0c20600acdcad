/*
 * Replays one login decision and records the grounds as it goes. It picks the table, cuts the
 * program name, scans to the row for that name, then tries the row's two lists against the user's
 * groups. Steps append to one list of reasons, so a refusal also carries what was settled before
 * it. The first failing step or the first matching list ends the work.
 */
#include "explain.h"

#include <optional>
#include <string_view>

#include "access_table.h"
#include "group_db.h"
#include "group_list.h"
#include "quoting.h"

namespace tervanauth::admin
{
namespace
{

struct Match {
    // Empty when the item matched by gid; describe() then prints the id instead.
    std::string item;
    GroupEntry group;
};

// The first item of `list` naming a group the user belongs to, asked in the
// module's order and read by its rules.
std::optional<Match> first_member_item(const UserEntry &user, std::string_view list)
{
    // Filled by whichever callback finds a group holding the user; returning true reports the hit,
    // and the walk's own result is not used.
    std::optional<Match> match;
    group_list_has_member(
        list,
        [&](gid_t gid) {
            const auto group = group_by_id(gid);
            if (group && is_member(user, *group))
                match = Match{"", *group};
            return match.has_value();
        },
        [&](const char *name) {
            const auto group = group_by_name(name);
            if (group && is_member(user, *group))
                match = Match{name, *group};
            return match.has_value();
        });
    return match;
}

// For a user ann with primary gid 50, the item staff gives: "staff" matched: ann is in group staff
// (gid 50, primary group). Matched by id, it starts with: the id 50.
std::string describe(const Match &match, const UserEntry &user)
{
    const std::string how = user.primary_gid == match.group.gid ? "primary group" : "member of";
    return (match.item.empty() ? "the id " + std::to_string(match.group.gid)
                               : "\"" + match.item + "\"") +
           " matched: " + user.name + " is in group " + match.group.name + " (gid " +
           std::to_string(match.group.gid) + ", " + how + ")";
}

} // namespace

const char *verdict_name(Verdict verdict)
{
    // Refused shares the return after the switch, so a value outside the enum also reads as
    // refused.
    switch (verdict) {
    case Verdict::Granted:
        return "granted";
    case Verdict::Caution:
        return "caution";
    case Verdict::Refused:
        break;
    }
    return "refused";
}

Explanation explain_decision(const std::string &user, const std::string &program, bool remote,
                             const std::vector<std::string> &tables)
{
    Explanation out;
    // Leaves the verdict alone, so a refusal relies on the one a new Explanation starts with.
    const auto refuse = [&](std::string reason) {
        out.reasons.push_back(std::move(reason));
        return out;
    };
    if (tables.empty() || tables.size() > 2)
        return refuse("the module takes one or two tables, not " + std::to_string(tables.size()));

    // A remote login given a single table falls back to the first; the size check above makes both
    // indexes valid.
    const std::string &path = remote && tables.size() == 2 ? tables[1] : tables[0];
    out.reasons.push_back(std::string(remote ? "remote" : "local") + " login: table " + path);

    std::string name = program;
    // Cut before the scan, so the lookup and the later messages use the same shortened name.
    if (name.size() > kLongestProgramName) {
        name.resize(kLongestProgramName);
        out.reasons.push_back("the program name is cut to its first 79 characters: " + name);
    }

    TableOpenError open_error = TableOpenError::None;
    const FileDescriptor table = open_table(path.c_str(), &open_error);
    if (!table)
        return refuse(open_error == TableOpenError::NotRegularFile ? path + " is not a regular file"
                                                                   : path + " cannot be opened");

    LineReader reader(table.get());
    const ScanStop stop = scan_for_program(reader, name);
    // The lookup counts on sorted rows: one that sorts after the name ends the search, and rows
    // below it are not considered.
    if (stop.kind == ScanStop::Kind::PassedPlace)
        return refuse("no row for " + name + ": the lookup stopped at line " +
                      std::to_string(stop.line_number) + " (" + shortened(row_content(stop.line)) +
                      "), which sorts after " + name);
    if (stop.kind == ScanStop::Kind::EndOfTable)
        return refuse("no row for " + name + " in the " + std::to_string(stop.line_number) +
                      " lines of the table");

    // Index 0 is the list without a prompt, 1 the one with it, matching keys below. Unset means
    // the key is absent, which differs from an empty value; a key met twice keeps the later value.
    std::optional<std::string> lists[2];
    for_each_row_field(row_content(stop.line), [&](const RowField &field) {
        if (field.key != FieldKey::None)
            lists[field.key == FieldKey::Prompt ? 1 : 0] = std::string(field.value);
    });
    out.reasons.push_back(path + ":" + std::to_string(stop.line_number) + ": row for " + name);

    const auto account = user_by_name(user);
    if (!account)
        return refuse(user + " has no passwd entry");

    const std::string_view keys[2] = {kNoPromptKey, kPromptKey};
    // The order decides the verdict: a user found in both lists is granted without the caution.
    for (const int list : {0, 1}) {
        if (!lists[list])
            continue;
        if (const auto match = first_member_item(*account, *lists[list])) {
            out.verdict = list == 0 ? Verdict::Granted : Verdict::Caution;
            out.reasons.push_back(std::string(keys[list]) + ": " + describe(*match, *account));
            if (list == 1)
                out.reasons.push_back("the caution is asked; any answer but Y or y ends the "
                                      "application with status 7");
            return out;
        }
    }
    if (!lists[0] && !lists[1])
        return refuse("the row has neither list");
    std::string listed;
    for (const int list : {0, 1})
        if (lists[list])
            listed += " " + std::string(keys[list]) + *lists[list];
    return refuse(user + " is in none of the listed groups:" + listed);
}

} // namespace tervanauth::admin
