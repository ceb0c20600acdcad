/*
 * Compares what two access tables give a list of users. access_changes builds one review per
 * table, has given collect each user's programs under both, and records a Change for each user and
 * program whose verdict differs. changes_summary and change_line turn those records into text,
 * with strength ranking the verdicts so that grows can tell a gain from a loss.
 */
#include "access_diff.h"

#include <algorithm>
#include <map>

#include "explain.h"
#include "listing.h"
#include "name_cache.h"
#include "quoting.h"
#include "read_as.h"

namespace tervanauth::admin
{
namespace
{

// Puts the verdicts on a scale so that two can be compared: caution to granted is 1 to 2, a gain;
// granted to refused is 2 to 0, a loss.
int strength(Verdict verdict)
{
    return verdict == Verdict::Granted ? 2 : verdict == Verdict::Caution ? 1 : 0;
}

// What a table gives one user: the verdict, line and item for each program
// the user may run; every other program is refused.
std::map<std::string, Access> given(const AccessReview &review, const std::string &user,
                                    NameCache &names)
{
    std::map<std::string, Access> out;
    const auto &account = names.user(user);
    // An empty map stands for refused throughout, since access_changes takes a missing program as
    // refused. A user without an account here, or an answer other than No, still goes to the
    // review.
    if (account && can_read_as(*account, review.table()) == Readable::No)
        return out;
    // emplace keeps the first entry should a program come twice.
    for (auto &access : review.for_user(user, names))
        out.emplace(access.program, std::move(access));
    return out;
}

std::string side_text(Verdict verdict, std::size_t line, const std::string &item, const char *which)
{
    if (verdict == Verdict::Refused)
        return "";
    return std::string(which) + " line " + std::to_string(line) +
           (item.empty() ? "" : ", item " + in_quotes(item));
}

} // namespace

bool grows(const Change &change)
{
    return strength(change.after) > strength(change.before);
}

std::vector<Change> access_changes(const std::string &old_table, const std::string &new_table,
                                   const std::vector<std::string> &users)
{
    // Every program of either table, in the old table's order, then those
    // only the new one names.
    std::vector<std::string> programs = program_names(old_table);
    // With a, b in the old table and b, c in the new one, the result is a, b, c.
    for (auto &program : program_names(new_table))
        if (std::find(programs.begin(), programs.end(), program) == programs.end())
            programs.push_back(std::move(program));
    // A review keeps pointers into its table arguments: they live as long.
    const std::vector<std::string> old_arguments{old_table};
    const std::vector<std::string> new_arguments{new_table};
    const AccessReview before(old_arguments, false);
    const AccessReview after(new_arguments, false);
    NameCache names;
    std::vector<Change> changes;
    for (const auto &user : users) {
        const auto old_access = given(before, user, names);
        const auto new_access = given(after, user, names);
        for (const auto &program : programs) {
            Change change;
            change.user = user;
            change.program = program;
            if (const auto found = old_access.find(program); found != old_access.end()) {
                change.before = found->second.verdict;
                change.before_line = found->second.line;
                change.before_item = found->second.item;
            }
            if (const auto found = new_access.find(program); found != new_access.end()) {
                change.after = found->second.verdict;
                change.after_line = found->second.line;
                change.after_item = found->second.item;
            }
            if (change.before != change.after)
                changes.push_back(std::move(change));
        }
    }
    return changes;
}

std::string changes_summary(const std::vector<Change> &changes, std::size_t users)
{
    // The entries hold two different verdicts, so one that does not grow shrinks. Of 5 changes
    // with 2 growing, the subtraction leaves 3 as less.
    const auto growing =
        static_cast<std::size_t>(std::count_if(changes.begin(), changes.end(), grows));
    return std::to_string(changes.size()) + " verdicts change (" + std::to_string(growing) +
           " give more access, " + std::to_string(changes.size() - growing) + " less) for " +
           std::to_string(users) + " users";
}

std::string change_line(const Change &change)
{
    std::string why = side_text(change.before, change.before_line, change.before_item, "old");
    const std::string now = side_text(change.after, change.after_line, change.after_item, "new");
    if (!now.empty())
        why += (why.empty() ? "" : "; ") + now;
    return change.user + " " + change.program + ": " + verdict_name(change.before) + " -> " +
           verdict_name(change.after) + (why.empty() ? "" : " (" + why + ")");
}

} // namespace tervanauth::admin
