/*
 * Compares two tables by deciding each user against the programs of both and handing every
 * differing verdict to a callback. Each review numbers its programs on its own, so their positions
 * are first mapped onto one common list, and rows that decide alike are marked to be skipped. For
 * each user, whether a table can be read is settled before its rows are decided, since an
 * unreadable table refuses everything. Both sides start out refused, are filled from the decisions
 * and are then compared program by program.
 */
#include "review/access_diff.h"

#include <algorithm>
#include <map>
#include <set>

#include "io/quoting.h"
#include "io/tool_output.h"
#include "review/explain.h"
#include "review/listing.h"
#include "system/name_cache.h"
#include "system/read_as.h"

namespace tervanauth::admin
{
namespace
{

// Ranks the verdicts so that two can be compared: refused 0, caution 1, granted 2.
int strength(Verdict verdict)
{
    return verdict == Verdict::Granted ? 2 : verdict == Verdict::Caution ? 1 : 0;
}

// Whether `user` can read `readable_at`, where a table is judged to stand
// (or, given `moved`, the file `moved` as mv puts it there), counted: a
// user who cannot is refused every program by it.
Readable readable_by(const std::string &readable_at, NameCache::UserAnswers &answers,
                     std::size_t &unreadable, std::size_t &not_known, const std::string &moved = {},
                     const std::optional<InstallMode> &install = std::nullopt)
{
    // A user without an entry stays at Yes and enters neither count; the decision itself deals
    // with such a user. With `moved` empty the table is tested where it stands and `install` has
    // no effect. Otherwise the installed place is judged, from `install` when it is given and from
    // the moved file when it is not.
    Readable readable = Readable::Yes;
    if (answers.entry && moved.empty())
        readable = can_read_as(*answers.entry, readable_at,
                               [&] { return NameCache::group_list(answers); });
    else if (answers.entry && install)
        readable = read_answer_installed(*answers.entry, NameCache::group_list(answers), *install,
                                         readable_at)
                       .readable;
    else if (answers.entry)
        readable = read_answer_installed(*answers.entry, NameCache::group_list(answers), moved,
                                         readable_at)
                       .readable;
    if (readable == Readable::No)
        ++unreadable;
    if (readable == Readable::NotKnown)
        ++not_known;
    return readable;
}

// Where each program of `review` stands in `programs`.
std::vector<std::size_t> positions_in(const AccessReview &review,
                                      const std::vector<std::string> &programs)
{
    // The keys are views into `programs`, which outlives the map. Every program of the review must
    // be in `programs`, or at() throws std::out_of_range. With programs {a, b, c} and a review of
    // {a, c} the result is {0, 2}.
    std::map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < programs.size(); ++i)
        position.emplace(programs[i], i);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < review.programs(); ++i)
        out.push_back(position.at(review.program(i)));
    return out;
}

std::string side_text(Verdict verdict, std::size_t line, const std::string &item, const char *which)
{
    // A refused side has no deciding row to name.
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

ChangeCount each_access_change(const std::string &old_table, const std::string &new_table,
                               const std::vector<std::string> &users, NameCache &names,
                               const std::function<void(const Change &)> &on_change,
                               const std::string &new_installed_at, bool moved,
                               const std::optional<InstallMode> &install)
{
    // Only the question of who can read the new table uses this path; its rows come from
    // `new_table` in either case.
    const std::string &new_judged_at = new_installed_at.empty() ? new_table : new_installed_at;
    const std::vector<std::string> programs = programs_of_either(old_table, new_table);
    // A review keeps pointers into its table arguments: they live as long.
    const std::vector<std::string> old_arguments{old_table};
    const std::vector<std::string> new_arguments{new_table};
    const AccessReview before(old_arguments, false, names);
    const AccessReview after(new_arguments, false, names);
    const auto old_positions = positions_in(before, programs);
    const auto new_positions = positions_in(after, programs);
    // A program whose row gives every user the same on both sides changes
    // only for a user who can read one table and not the other: for the
    // rest, only the programs whose rows differ are decided, so that an
    // edit of a few rows (or of comments alone) costs what those rows do.
    std::vector<std::size_t> old_index(programs.size(), before.programs());
    std::vector<std::size_t> new_index(programs.size(), after.programs());
    // Turns the position lists round, from common program to place in the review. A program the
    // table lacks keeps the initial value, programs(), one past the last valid index. With
    // programs {a, b, c} and an old table of {a, c}, old_index becomes {0, 2, 1}.
    for (std::size_t i = 0; i < old_positions.size(); ++i)
        old_index[old_positions[i]] = i;
    for (std::size_t i = 0; i < new_positions.size(); ++i)
        new_index[new_positions[i]] = i;
    std::vector<bool> old_differs(before.programs(), false);
    std::vector<bool> new_differs(after.programs(), false);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (before.decides_alike(old_index[i], after, new_index[i]))
            continue;
        // The test keeps the mark for a missing program from being used as an index past the end
        // of the flags.
        if (old_index[i] < before.programs())
            old_differs[old_index[i]] = true;
        if (new_index[i] < after.programs())
            new_differs[new_index[i]] = true;
    }
    // The default is a refusal, so a program that is missing from a table, refused or skipped as
    // alike needs no entry of its own.
    struct Side {
        Verdict verdict = Verdict::Refused;
        std::size_t line = 0;
        std::string_view item;
    };
    std::vector<Side> old_sides;
    std::vector<Side> new_sides;
    std::vector<ListMatch> decided;
    // Moves the decisions from the review's own numbering to the common one; `positions` must
    // belong to the same review that filled `decided`.
    const auto place = [&](const AccessReview &review, const std::vector<std::size_t> &positions,
                           std::vector<Side> &sides) {
        for (std::size_t i = 0; i < decided.size(); ++i)
            if (decided[i].verdict != Verdict::Refused)
                sides[positions[i]] = {decided[i].verdict, review.line(i), decided[i].item};
    };
    ChangeCount count;
    for (const auto &user : users) {
        auto &answers = names.answers(user);
        // NotKnown counts as readable here, so the rows are still compared for users whose access
        // cannot be told; the count reports how many there were.
        const bool reads_old = readable_by(old_table, answers, count.old_unreadable,
                                           count.old_not_known) != Readable::No;
        const bool reads_new =
            readable_by(new_judged_at, answers, count.new_unreadable, count.new_not_known,
                        moved && !new_installed_at.empty() ? new_table : std::string(),
                        install) != Readable::No;
        // Refused everything by both tables, so nothing can differ. The unreadable counts have
        // already been taken.
        if (!reads_old && !reads_new)
            continue;
        // Rows that decide alike may be skipped only when the user reads both tables. If a user
        // reads only the old one, a program granted by identical rows still goes from granted to
        // refused, so then every program is decided.
        const bool only_rows_differ = reads_old && reads_new;
        // Reset for each user, or a side that is not decided would keep the previous user's
        // verdicts.
        old_sides.assign(programs.size(), Side{});
        new_sides.assign(programs.size(), Side{});
        if (reads_old) {
            before.decide(user, decided, only_rows_differ ? &old_differs : nullptr);
            place(before, old_positions, old_sides);
        }
        if (reads_new) {
            after.decide(user, decided, only_rows_differ ? &new_differs : nullptr);
            place(after, new_positions, new_sides);
        }
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const Side &old_side = old_sides[i];
            const Side &new_side = new_sides[i];
            // Only the verdict counts: a row that moved to another line, or matched by another
            // item, is no change.
            if (old_side.verdict == new_side.verdict)
                continue;
            const Change change{user,
                                programs[i],
                                old_side.verdict,
                                new_side.verdict,
                                old_side.line,
                                new_side.line,
                                std::string(old_side.item),
                                std::string(new_side.item)};
            ++count.changes;
            if (grows(change))
                ++count.growing;
            on_change(change);
        }
    }
    return count;
}

std::string changes_summary(const ChangeCount &count, std::size_t users)
{
    // Equal verdicts are never counted as changes, so whatever does not grow gives less. With 3
    // changes, 1 of them growing, and 5 users, the text is "3 verdicts change (1 gives more
    // access, 2 less) for 5 users".
    const std::size_t less = count.changes - count.growing;
    return std::to_string(count.changes) +
           (count.changes == 1 ? " verdict changes (" : " verdicts change (") +
           std::to_string(count.growing) + (count.growing == 1 ? " gives" : " give") +
           " more access, " + std::to_string(less) + " less) for " + users_text(users);
}

std::string change_line(const Change &change)
{
    std::string why = side_text(change.before, change.before_line, change.before_item, "old");
    const std::string now = side_text(change.after, change.after_line, change.after_item, "new");
    if (!now.empty())
        why += (why.empty() ? "" : "; ") + now;
    return shown_name(change.user) + " " + shown_name(change.program) + ": " +
           verdict_name(change.before) + " -> " + verdict_name(change.after) +
           (why.empty() ? "" : " (" + why + ")");
}

} // namespace tervanauth::admin
