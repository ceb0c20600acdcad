/*
 * Decides whether a user may run a program: granted, granted after a caution, or refused. The path
 * runs from the arguments and the program's name to the row in the chosen table, then to the user
 * and the groups that row lists. One Decision passes through the steps and collects what each
 * finds; a step that fails sets a reason and ends the path. The verdict is written only once the
 * lists have been judged, so the caller must hand in a Decision that starts out refused.
 */
#include "decision.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bounded_text.h"
#include "c_string.h"
#include "group_list.h"

namespace tervanauth
{
namespace
{

// A decision stays refused until a list matches: only the reason is set.
void refuse(Decision &decision, Reason reason)
{
    decision.reason = reason;
}

// The table the arguments choose; every path must be absolute.
bool choose_table(const DecisionRequest &request, Decision &decision)
{
    const char *table = chosen_table(request.tables, request.is_remote_login);
    if (table == nullptr) {
        refuse(decision, Reason::WrongArgumentCount);
        return false;
    }
    // Both paths are checked, not just the chosen one: a relative second path refuses local logins
    // too. The table is recorded only after this loop, so a refusal here leaves it unset.
    for (const char *path : request.tables) {
        if (!is_absolute_table_path(path)) {
            refuse(decision, Reason::RelativeTablePath);
            return false;
        }
    }
    decision.table = table;
    decision.remote_table = request.tables.size() == 2 && request.is_remote_login;
    return true;
}

// The first item of `list` naming a group the user is in, asked in order.
bool find_member_item(const DecisionQuestions &questions, const char *user, std::string_view list,
                      std::string_view &matched)
{
    // An item reaches one of the two callbacks, as a group id or as a name; both ask about the
    // same user.
    return group_list_has_member(
        list, [&](gid_t gid) { return questions.in_group_by_id(user, gid); },
        [&](const char *group) { return questions.in_group_by_name(user, group); }, &matched);
}

void remember_stop(Decision &decision, const ScanStop &stop)
{
    // The text is copied because the reader that supplied the line ends with look_up_row. The
    // length kept is the full one, even when the text is cut to the array: a size above that of
    // stop_text means a cut.
    const std::string_view content = row_content(stop.line);
    decision.stop_length = content.size();
    const std::size_t kept = std::min(content.size(), decision.stop_text.size());
    std::memcpy(decision.stop_text.data(), content.data(), kept);
}

// Finds the program's row in the chosen table and keeps its lists; false,
// with the reason, when there is none to decide by.
bool look_up_row(Decision &decision)
{
    TableOpenError why = TableOpenError::None;
    const FileDescriptor table = open_table(decision.table, &why);
    if (!table) {
        // Taken at once, before another call can change errno; report_decision puts it back for
        // its %m.
        decision.error = errno;
        refuse(decision, why == TableOpenError::NotRegularFile ? Reason::TableNotRegular
                                                               : Reason::TableCannotOpen);
        return false;
    }
    LineReader reader(table.get());
    const ScanStop stop =
        scan_for_program(reader, std::string_view(decision.program.data(), decision.pnlen));
    // Set before the switch, so every way the scan can stop leaves the count of lines read.
    decision.lines = reader.line_number();
    switch (stop.kind) {
    case ScanStop::Kind::Found:
        break;
    case ScanStop::Kind::ReadError:
        decision.error = reader.error();
        refuse(decision, Reason::TableReadError);
        return false;
    case ScanStop::Kind::RowTooLong:
        decision.line = stop.line_number;
        refuse(decision, Reason::RowTooLong);
        return false;
    case ScanStop::Kind::PassedPlace:
        decision.line = stop.line_number;
        remember_stop(decision, stop);
        refuse(decision, Reason::NoRow);
        return false;
    case ScanStop::Kind::EndOfTable:
        // The line number is left alone here, unlike in the case above; the debug report tells the
        // two kinds of missing row apart by it.
        refuse(decision, Reason::NoRow);
        return false;
    }
    decision.line = stop.line_number;
    decision.row_found = true;
    // The row is filled while the reader that supplied the line still exists.
    fill_authinfo(stop.line, decision.row.get());
    return true;
}

} // namespace

bool is_absolute_table_path(const char *path)
{
    return path != nullptr && path[0] == '/';
}

const char *chosen_table(std::span<const char *const> tables, bool is_remote_login)
{
    if (tables.empty() || tables.size() > 2)
        return nullptr;
    // The second table serves only remote logins, and only when two are given: with one table, a
    // remote login uses index 0 as well.
    return tables[tables.size() == 2 && is_remote_login ? 1 : 0];
}

const Decision &stricter_decision(const Decision &local, const Decision &remote)
{
    // Ranks are local to this comparison, so it does not depend on the order of the enumerators.
    const auto strictness = [](Verdict verdict) {
        switch (verdict) {
        case Verdict::Refused:
            return 2;
        case Verdict::Caution:
            return 1;
        case Verdict::Granted:
            return 0;
        }
        return 2; // not a verdict: the strictest
    };
    // A tie goes to the remote decision: Caution against Caution returns remote, while a local
    // Caution (1) against a remote Granted (0) returns local. The result refers to one of the
    // arguments, which must outlive it.
    return strictness(remote.verdict) >= strictness(local.verdict) ? remote : local;
}

const char *reason_text(Reason reason)
{
    switch (reason) {
    case Reason::NotDecided:
        return "not decided";
    case Reason::NoPromptGroup:
        return "no-prompt group";
    case Reason::PromptGroup:
        return "prompt-first group";
    case Reason::WrongArgumentCount:
        return "wrong arguments";
    case Reason::RelativeTablePath:
        return "relative table path";
    case Reason::NoProgramName:
        return "program not named";
    case Reason::LinkedExecutable:
        return "executable has other hard links";
    case Reason::TableCannotOpen:
        return "table missing or unreadable";
    case Reason::TableNotRegular:
        return "table not a regular file";
    case Reason::TableReadError:
        return "table read error";
    case Reason::RowTooLong:
        return "row too long";
    case Reason::NoRow:
        return "no row";
    case Reason::NoUser:
        return "no user";
    case Reason::NoMemory:
        return "no memory";
    case Reason::NoPasswdEntry:
        return "no passwd entry";
    // Both reasons share the text after the switch, which also serves a value not listed.
    case Reason::NoLists:
    case Reason::NoListedGroup:
        break;
    }
    return "no listed group";
}

bool find_row(const DecisionRequest &request, Decision &decision)
{
    if (request.program != nullptr) {
        // The name is copied without a NUL, its length kept in pnlen for the lookup. The reports
        // read the array as a C string, so it must be zeroed beforehand.
        decision.pnlen = bounded_length(request.program, kLongestProgramName);
        std::memcpy(decision.program.data(), request.program, decision.pnlen);
    }
    decision.naming = request.naming;
    // The table comes before the checks of the name, so that a refusal over the name still records
    // which table was chosen.
    if (!choose_table(request, decision))
        return false;
    if (request.naming == Naming::LinkedExecutable) {
        refuse(decision, Reason::LinkedExecutable);
        return false;
    }
    // An empty name would match a line that begins with a TAB.
    if (decision.pnlen == 0) {
        refuse(decision, Reason::NoProgramName);
        return false;
    }
    return look_up_row(decision);
}

void decide_user(const AUTHINFO &row, const DecisionQuestions &questions, Decision &decision)
{
    const char *user = questions.user();
    if (user == nullptr) {
        refuse(decision, Reason::NoUser);
        return;
    }
    // The group questions use this copy, not the pointer the callback returned, and the name stays
    // with the decision afterwards. A null from the copy means no memory, which refuses.
    decision.user_copy.emplace(std::string_view(user, bounded_length(user, SIZE_MAX)));
    user = decision.user();
    if (user == nullptr) {
        refuse(decision, Reason::NoMemory);
        return;
    }
    if (!questions.has_passwd_entry(user)) {
        refuse(decision, Reason::NoPasswdEntry);
        return;
    }
    // The callback ignores the field key, since the list's text is enough to ask about membership.
    const ListMatch match =
        decide_by_lists(row, [&](FieldKey, std::string_view list, std::string_view &matched) {
            return find_member_item(questions, user, list, matched);
        });
    decision.verdict = match.verdict;
    decision.reason = match.reason;
    decision.matched_item = match.item;
}

// Returns at the first list with a match. With "ops" in both lists and "staff" only in the prompt
// list, a member of ops is Granted without the second list being looked at, while a member of
// staff alone gets Caution.
ListMatch decide_by_lists(const AUTHINFO &row, const FirstMember &first_member)
{
    // No-prompt groups first: a user in both kinds is never asked.
    struct ListOutcome {
        const char *list;
        FieldKey key;
        Verdict verdict;
        Reason reason;
    };
    for (const ListOutcome &outcome :
         {ListOutcome{row.nopromptgroups, FieldKey::NoPrompt, Verdict::Granted,
                      Reason::NoPromptGroup},
          ListOutcome{row.promptgroups, FieldKey::Prompt, Verdict::Caution, Reason::PromptGroup}}) {
        // Null means the row has no such list, which differs from an empty list: that one is still
        // put to the callback.
        if (outcome.list == nullptr)
            continue;
        // A list is part of a row, so never longer than kLongestLine.
        const std::string_view list(outcome.list, bounded_length(outcome.list, kLongestLine));
        std::string_view matched;
        if (first_member(outcome.key, list, matched))
            return {outcome.verdict, outcome.reason, matched};
    }
    // NoLists needs both lists to be null; one list present without a match gives NoListedGroup.
    return {Verdict::Refused,
            row.nopromptgroups == nullptr && row.promptgroups == nullptr ? Reason::NoLists
                                                                         : Reason::NoListedGroup,
            {}};
}

void decide_access(const DecisionRequest &request, const DecisionQuestions &questions,
                   Decision &decision)
{
    if (!find_row(request, decision))
        return;
    const AUTHINFO &row = *decision.row;
    // Called before the user is looked at, so the row is reported even when the user is then
    // refused.
    questions.row_found(decision.program.data(), row);
    decide_user(row, questions, decision);
}

} // namespace tervanauth
