// The access decision, free of libpam: the table chosen from the module
// arguments, the program's row, the lists in their order, and the verdict with
// its reason. The module binds the user and group questions to libpam;
// tervanauth-check binds them to the same lookups, so both decide alike.
#ifndef TERVANAUTH_DECISION_H
#define TERVANAUTH_DECISION_H

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>

#include "access_table.h"
#include "c_string.h"
#include "function_ref.h"
#include "module_arguments.h"
#include "program_name.h"

namespace tervanauth
{

enum class Verdict { Granted, Caution, Refused };

enum class Reason {
    NotDecided,         // a fresh decision: refused until a list matches
    NoPromptGroup,      // granted: the user is in a no-prompt group
    PromptGroup,        // caution: the user is in a prompt-first group
    WrongArgumentCount, // not one or two tables
    RelativeTablePath,  // a table path that does not begin with "/"
    NoProgramName,      // the running program could not be named
    LinkedExecutable,   // secure-execution mode: the executable has other hard links
    TableCannotOpen,    // `error` holds errno
    TableNotRegular,    // a FIFO, directory or device
    TableReadError,     // `error` holds errno
    RowTooLong,         // the row is longer than kLongestLine
    NoRow,              // no row for the program
    NoUser,             // no user name
    NoMemory,           // no memory to keep the user name
    NoPasswdEntry,      // the user has no passwd entry: refused at once
    NoLists,            // the row has neither list
    NoListedGroup,      // the user is in none of the listed groups
};

// A table path the module accepts: absolute, since a relative one would be
// opened against the working directory of whoever starts the application.
bool is_absolute_table_path(const char *path);

// The table one or two table paths choose: the first of one, the second of two
// for a remote login; null for any other count.
const char *chosen_table(std::span<const char *const> tables, bool is_remote_login);

// A reason in a few words, for audit records and reports.
const char *reason_text(Reason reason);

struct DecisionRequest {
    std::span<const char *const> tables; // the table paths among the module arguments
    bool is_remote_login = false;        // a remote login (see remote_login.h)
    const char *program = nullptr;       // the running program's name, cut to 79 bytes here
    Naming naming = Naming::CommandLine; // where `program` came from, or why it is empty
};

// What the decision asks its caller, in this order, and only as far as it
// needs: the user once the row is found, then the passwd entry, then each list
// item until one matches.
struct DecisionQuestions {
    FunctionRef<const char *()> user; // null when there is none
    FunctionRef<bool(const char *user)> has_passwd_entry;
    FunctionRef<bool(const char *user, gid_t gid)> in_group_by_id;
    FunctionRef<bool(const char *user, const char *group)> in_group_by_name;
    // Told the row once it is found, before the user is asked for.
    FunctionRef<void(const char *program, const AUTHINFO &row)> row_found;
};

struct Decision {
    Verdict verdict = Verdict::Refused;
    Reason reason = Reason::NotDecided;
    const char *table = nullptr; // the chosen table's path, from the arguments
    bool remote_table = false;   // the second of two tables was chosen
    std::array<char, kLongestProgramName + 1> program{};
    std::size_t pnlen = 0;
    Naming naming = Naming::CommandLine; // the request's
    int error = 0;                       // errno for TableCannotOpen and TableReadError
    std::size_t line = 0;                // the row's line; for NoRow the line the scan stopped
                                         // at, or 0 when it read the whole table
    std::size_t lines = 0;               // lines read
    std::array<char, 48> stop_text{};    // NoRow: the start of the line the scan stopped at
    std::size_t stop_length = 0;         // that line's whole length (up to its line end)
    bool row_found = false;
    // The user the decision was made for, a copy of the decision's own: the
    // application may replace libpam's while the caution is asked.
    std::optional<CString> user_copy;
    std::string_view matched_item; // the item that matched, inside `row`
    ScopedAuthInfo row;            // the row's lists, for as long as the decision

    // The user's name, null until the decision has one.
    const char *user() const { return user_copy ? user_copy->get() : nullptr; }
};

// Runs the whole decision into `decision`, which must be fresh: find_row,
// then decide_user on the row found.
void decide_access(const DecisionRequest &request, const DecisionQuestions &questions,
                   Decision &decision);

// The part of the decision that does not depend on the user: the table, the
// program's name and its row. False when that already decides (refused).
bool find_row(const DecisionRequest &request, Decision &decision);

// The user's part, on a row found: the user, the passwd entry, the lists.
// `decision` may be another than the one the row was found into (the tool
// decides many users on one row); only its user, verdict, reason and match
// are set. `row` must outlive it.
void decide_user(const AUTHINFO &row, const DecisionQuestions &questions, Decision &decision);

// What the lists of a row give a user who has a passwd entry: the verdict, its
// reason, and the item that matched (none for a refusal).
struct ListMatch {
    Verdict verdict = Verdict::Refused;
    Reason reason = Reason::NotDecided;
    std::string_view item; // inside the row's list
};

// Finds the first item of `list` (the row's list under `key`) naming a group
// the user is in, in order; puts it in `matched`.
using FirstMember =
    FunctionRef<bool(FieldKey key, std::string_view list, std::string_view &matched)>;

// The lists' part of decide_user, in the module's order: the no-prompt list,
// then the prompt-first one. The tool answers `first_member` from group ids
// it resolved once for many users; the module asks libpam item by item.
ListMatch decide_by_lists(const AUTHINFO &row, const FirstMember &first_member);

// Where a login's origin is not known, both tables decide: the stricter
// verdict counts (refused, then caution, then granted), and the remote
// table's decision where the two verdicts are alike, since it is the table
// written for a login from elsewhere. Its words then name the remote table.
const Decision &stricter_decision(const Decision &local, const Decision &remote);

// The refusals that pause before answering: all but the one for a user with no
// passwd entry, which is refused at once.
inline bool refusal_pauses(const Decision &decision)
{
    return decision.verdict == Verdict::Refused && decision.reason != Reason::NoPasswdEntry;
}

} // namespace tervanauth

#endif
