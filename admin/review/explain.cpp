/*
 * Decides one request and puts the outcome into sentences. The group questions are answered from a
 * name cache or, with the grouplist setting, from fetched groups; both routes end in
 * decide_access, so no verdict is worked out here. Afterwards the table is tested for that user,
 * and one the user cannot read overrides the verdict, while the verdict by its rows is kept beside
 * it. The reasons are added in the order the request goes through: table, row, membership rule,
 * last step, caution.
 */
#include "review/explain.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "decision.h"
#include "fetched_groups.h"
#include "group_list.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "system/group_db.h"
#include "system/read_as.h"

namespace tervanauth::admin
{
namespace
{

// The group and the user are looked up anew for the wording alone; the verdict is already made. If
// either lookup finds nothing, the text ends at "matched".
std::string describe_match(const Decision &decision)
{
    const std::string item(decision.matched_item);
    const auto gid = parse_group_id(decision.matched_item);
    // An item that parses as a group id is searched for by number, any other by name.
    const auto group = gid ? group_by_id(*gid) : group_by_name(item);
    const auto user = user_by_name(decision.user());
    std::string text = (gid ? "the id " + std::to_string(*gid) : "\"" + item + "\"") + " matched";
    if (group && user)
        text += ": " + user->name + " is in group " + group->name + " (gid " +
                std::to_string(group->gid) + ", " + membership_kind(*user, *group) + ")";
    return text;
}

// A list the row does not have is left out, key included; a row with neither gives an empty
// string.
std::string listed_groups(const AUTHINFO &row)
{
    // Appended piece by piece: GCC 12 sees a false overlap in " " + string.
    std::string listed;
    if (row.nopromptgroups != nullptr)
        listed.append(" ").append(kNoPromptKey).append(row.nopromptgroups);
    if (row.promptgroups != nullptr)
        listed.append(" ").append(kPromptKey).append(row.promptgroups);
    return listed;
}

// The decision's last step, in words.
std::string why(const Decision &decision, const std::vector<std::string> &tables)
{
    const std::string table = decision.table != nullptr ? decision.table : "";
    // The name is taken by its length in the decision, not from the request, because a long one is
    // cut before the lookup.
    const std::string name(decision.program.data(), decision.pnlen);
    switch (decision.reason) {
    case Reason::NoPromptGroup:
        return std::string(kNoPromptKey) + ": " + describe_match(decision);
    case Reason::PromptGroup:
        return std::string(kPromptKey) + ": " + describe_match(decision);
    case Reason::WrongArgumentCount:
        return "the module takes one or two tables, not " + std::to_string(tables.size());
    case Reason::RelativeTablePath:
        // Names the first path that is not absolute, even when both are.
        for (const auto &path : tables)
            if (!is_absolute_table_path(path.c_str()))
                return relative_path_reason(path);
        break;
    case Reason::NoProgramName:
        return "no program name: the module refuses an unnamed program";
    case Reason::TableCannotOpen:
        return table + " cannot be opened: " + error_text(decision.error);
    case Reason::TableNotRegular:
        return table + " is not a regular file";
    case Reason::TableReadError:
        return table + " cannot be read: " + error_text(decision.error);
    case Reason::RowTooLong:
        return table + ":" + std::to_string(decision.line) + ": the row for " + name +
               " is longer than " + std::to_string(kLongestLine) + " bytes";
    case Reason::NoRow:
        if (decision.line != 0)
            return "no row for " + name + ": the lookup stopped at line " +
                   std::to_string(decision.line) + " (" +
                   shortened(std::string_view(
                       decision.stop_text.data(),
                       std::min(decision.stop_length, decision.stop_text.size()))) +
                   "), which sorts after " + name;
        return "no row for " + name + " in the " + std::to_string(decision.lines) +
               " lines of the table";
    case Reason::NoUser:
        return "no user name";
    case Reason::NoMemory:
        return "out of memory";
    case Reason::LinkedExecutable:
        return "the executable has other hard links: a setuid host run by one is refused";
    // Ends in the plain "refused" below, as a relative path reason does when no path turns out to
    // be relative.
    case Reason::NotDecided:
        break;
    case Reason::NoPasswdEntry:
        return std::string(decision.user()) + " has no passwd entry";
    case Reason::NoLists:
        return "the row has neither list";
    case Reason::NoListedGroup:
        // This reason needs decision.row to be set, since the row is dereferenced to list its
        // groups.
        return std::string(decision.user()) +
               " is in none of the listed groups:" + listed_groups(*decision.row);
    }
    return "refused";
}

} // namespace

std::string relative_path_reason(const std::string &path)
{
    return "the table path " + in_quotes(path) +
           " is not absolute: the module refuses every request";
}

const char *verdict_name(Verdict verdict)
{
    // Whatever is neither granted nor caution reads as refused.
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

void decide_for(const std::string &user, const std::string &program, bool remote,
                const std::vector<std::string> &tables, Decision &decision, NameCache &names)
{
    // The array points into the strings of `tables`, and the questions object refers to `user` and
    // `names`, so all of them must stay alive until decide_access returns.
    const std::vector<const char *> arguments = as_arguments(tables);
    const CachedQuestions questions(user, names);
    decide_access({arguments, remote, program.c_str()}, questions.questions(), decision);
}

namespace
{

// The decision as the module makes it with "grouplist": its own code for the
// group questions, on libc's lookups.
void decide_with_fetched_groups(const std::string &user, const std::string &program, bool remote,
                                const std::vector<std::string> &tables, Decision &decision)
{
    const std::vector<const char *> arguments = as_arguments(tables);
    // Declared before `fetched`, which is given a pointer to the account's name: locals are
    // destroyed in reverse order, so the name outlives its user.
    std::optional<UserEntry> account;
    std::optional<FetchedGroups> fetched;
    const auto given_user = [&]() -> const char * { return user.c_str(); };
    // The group questions depend on this one having been asked first, as it fills both `account`
    // and `fetched`. Before that, or when the user has no entry, they answer false.
    const auto has_passwd_entry = [&](const char *name) {
        account = user_by_name(name);
        if (account)
            fetched.emplace(libc_group_lookups(), account->name.c_str(), account->primary_gid);
        return account.has_value();
    };
    // The user name passed in is ignored: `fetched` is already bound to the account found above.
    const auto in_group_by_id = [&](const char *, gid_t gid) {
        return fetched && fetched->in_group_by_id(gid);
    };
    const auto in_group_by_name = [&](const char *, const char *group) {
        return fetched && fetched->in_group_by_name(group);
    };
    const auto row_found = [](const char *, const AUTHINFO &) {};
    decide_access({arguments, remote, program.c_str()},
                  {given_user, has_passwd_entry, in_group_by_id, in_group_by_name, row_found},
                  decision);
}

} // namespace

std::optional<std::string> unreadable_table(const std::string &user, const Decision &decision)
{
    // Without a table in the decision there is nothing to test.
    if (decision.table == nullptr)
        return std::nullopt;
    const auto account = user_by_name(user);
    // Only a definite No counts. NotKnown, as when the tool is not root and asks about another
    // user, leaves the verdict by the rows in place.
    if (!account || can_read_as(*account, decision.table) != Readable::No)
        return std::nullopt;
    return user + " cannot read " + quoted_path(decision.table);
}

Explanation explain_decision(const std::string &user, const std::string &program, bool remote,
                             const ModuleSetting &setting)
{
    const std::vector<std::string> &tables = setting.tables;
    Decision decision;
    NameCache names;
    // The cache serves only the second route, and lasts for this one call.
    if (setting.grouplist)
        decide_with_fetched_groups(user, program, remote, tables, decision);
    else
        decide_for(user, program, remote, tables, decision, names);

    Explanation out;
    out.verdict = decision.verdict;
    // Stays as the rows decided, even if `verdict` is turned into a refusal below. When the rows
    // grant but the user cannot read the table, `verdict` is Refused and `by_lines` Granted.
    out.by_lines = decision.verdict;
    // In an ordinary host the module opens the table with the user's
    // privileges: a table the user cannot read refuses, whatever its rows.
    if (const auto unreadable = unreadable_table(user, decision)) {
        out.verdict = Verdict::Refused;
        out.unreadable = unreadable;
        out.reasons.push_back(*unreadable + ": in an ordinary host the module runs with " + user +
                              "'s privileges and refuses");
        // The second reason gives the verdict by the rows and its cause, for a host whose
        // privileges do reach the table.
        out.reasons.push_back(std::string("a setuid or setgid host that can read the table "
                                          "decides otherwise: ") +
                              verdict_name(decision.verdict) + " (" + why(decision, tables) + ")");
        return out;
    }
    // A request refused before a table was chosen has none to name, and then only the last step is
    // explained.
    if (decision.table != nullptr) {
        out.reasons.push_back(std::string(remote ? "remote" : "local") + " login: table " +
                              decision.table);
        // The lookup uses the cut name, so an 85-character name is matched by its first 79. The
        // message spells the number out and must follow any change to kLongestProgramName.
        if (program.size() > kLongestProgramName)
            out.reasons.push_back("the program name is cut to its first 79 characters: " +
                                  std::string(decision.program.data(), decision.pnlen));
    }
    if (decision.row_found)
        out.reasons.push_back(std::string(decision.table) + ":" + std::to_string(decision.line) +
                              ": row for " + std::string(decision.program.data(), decision.pnlen));
    if (decision.row_found)
        out.reasons.push_back(std::string("membership: ") + membership_rule(setting.grouplist));
    // Added for every verdict, so a grant names the item that matched just as a refusal names its
    // cause.
    out.reasons.push_back(why(decision, tables));
    if (decision.verdict == Verdict::Caution)
        out.reasons.push_back("the caution is asked; any answer but Y or y ends the "
                              "application with status 7");
    return out;
}

} // namespace tervanauth::admin
