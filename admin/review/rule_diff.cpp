/*
 * Compares two versions of a table by what each rule gives to someone who is in one group and no
 * other. For each program of either version, rule_changes finds both rows, collects the groups
 * they name, and runs the module's own decision on each row for an imagined member of each group.
 * RuleReaders, when given, then turn a verdict to refused where that member could not read the
 * table. Only differences are kept, and rule_change_line and rule_changes_summary put them into
 * words. Groups are identified by gid where they have one, so a name and an id for the same group
 * count as one rule.
 */
#include "review/rule_diff.h"

#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "group_list.h"
#include "io/quoting.h"
#include "review/explain.h"
#include "review/listing.h"
#include "system/group_db.h"
#include "system/module_setting.h"

namespace tervanauth::admin
{
namespace
{

// Orders the verdicts by the access they give, so that going from caution to granted counts as
// growth and the reverse as loss.
int strength(Verdict verdict)
{
    return verdict == Verdict::Granted ? 2 : verdict == Verdict::Caution ? 1 : 0;
}

// The group an item names, as the module reads the item: a decimal id, else
// a name; by its gid where the group database knows it.
RuleGroup group_of(std::string_view item, NameCache &names)
{
    RuleGroup group;
    // For a known group the name comes from a second lookup by gid, so different spellings of one
    // group are shown alike. The item's own text serves when that lookup finds nothing.
    if (const NameCache::Group *known = names.group_of_item(item)) {
        group.gid = known->gid;
        group.known = true;
        const NameCache::Group *by_id = names.group_by_gid(known->gid);
        group.name = by_id != nullptr ? by_id->name : std::string(item);
        return group;
    }
    // An unknown id keeps its gid and gets a made-up name, such as "gid 4000" for the item 4000;
    // an unknown name keeps its text and has no gid.
    group.gid = parse_group_id(item);
    group.name = group.gid ? "gid " + std::to_string(*group.gid) : std::string(item);
    // The gid_t value -1 is reserved to mean "no id" in calls such as chown. The text is kept as
    // written so that the message can show it.
    if (group.gid && *group.gid == static_cast<gid_t>(-1))
        group.invalid = std::string(item);
    return group;
}

// One version of a program's row, as the module finds it.
struct FoundRow {
    std::unique_ptr<Decision> found; // null: the module finds no row
};

FoundRow row_of(const std::vector<const char *> &arguments, const std::string &program,
                bool remote = false)
{
    FoundRow row{std::make_unique<Decision>()};
    // find_row's failure is turned into a null `found`, which the functions below take as a row
    // that refuses.
    if (!find_row({arguments, remote, program.c_str()}, *row.found))
        row.found.reset();
    return row;
}

// What the row gives a member of `group` alone, by the module's decision on
// it: the group questions answer yes for that group and no for any other.
Verdict given_to_member(const FoundRow &row, const RuleGroup &group, NameCache &names)
{
    // The imagined user always has a passwd entry, so the verdict depends on the group lists
    // alone. The result goes into a Decision of its own, leaving the row's untouched for the next
    // group.
    if (!row.found)
        return Verdict::Refused;
    const auto user = [] { return "member"; };
    const auto has_entry = [](const char *) { return true; };
    const auto by_id = [&](const char *, gid_t gid) { return group.gid && *group.gid == gid; };
    // The list may write the group by another name for the same gid, so a name is resolved and
    // compared by gid first. Only a name that no group has is compared by its text, and then only
    // with a group that has no gid either.
    const auto by_name = [&](const char *, const char *name) {
        if (const NameCache::Group *known = names.group_of_item(name))
            return group.known && *group.gid == known->gid;
        return !group.gid && group.name == name;
    };
    const auto row_found = [](const char *, const AUTHINFO &) {};
    Decision decision;
    decide_user(*row.found->row, {user, has_entry, by_id, by_name, row_found}, decision);
    return decision.verdict;
}

// The groups either version of the row names.
void add_groups(const FoundRow &row, NameCache &names, std::set<RuleGroup> &groups)
{
    if (!row.found)
        return;
    // The set drops repeats by RuleGroup's ordering, so a group in both lists, or in both
    // versions, is judged once. The callback answers false to reach every item.
    for (const char *list : {row.found->row->nopromptgroups, row.found->row->promptgroups})
        if (list != nullptr)
            any_group_item(list, [&](std::string_view item) {
                groups.insert(group_of(item, names));
                return false;
            });
}

// A refusal has no deciding line to show, so it gives an empty text, which rule_change_line leaves
// out.
std::string side_text(Verdict verdict, std::size_t line, const char *which)
{
    return verdict == Verdict::Refused ? "" : std::string(which) + " line " + std::to_string(line);
}

} // namespace

std::optional<RuleGroup> rule_group(const std::string &name, NameCache &names)
{
    // Gives nothing for a group the database does not know, even if `name` is a decimal id.
    RuleGroup group = group_of(name, names);
    if (!group.known)
        return std::nullopt;
    return group;
}

MemberVerdict given_to_member_of(const std::vector<std::string> &tables, bool remote,
                                 const std::string &program, const RuleGroup &group,
                                 NameCache &names, bool lines_only)
{
    const FoundRow row = row_of(as_arguments(tables), program, remote);
    MemberVerdict given;
    given.by_lines = given_to_member(row, group, names);
    given.verdict = given.by_lines;
    // Whether the table can be read matters only where the lines give something, as a refusal
    // stays one. The test for Refused must come before the one on the table: a missing row is
    // refused, and its `found` is null.
    if (lines_only || given.by_lines == Verdict::Refused || row.found->table == nullptr)
        return given;
    // Nothing is known of the member but the group, so the user asked about has an empty name, a
    // uid of -2 and that group as the only one. A group the database does not know is replaced by
    // gid -2, even if the item gave an id.
    constexpr auto kNobody = static_cast<uid_t>(-2);
    constexpr auto kNoGroup = static_cast<gid_t>(-2);
    const gid_t gid = group.known && group.gid ? *group.gid : kNoGroup;
    // Only a definite No refuses. When the answer is not known, the verdict of the lines stands.
    if (read_answer_as({"", kNobody, gid}, {gid}, row.found->table).readable == Readable::No) {
        given.verdict = Verdict::Refused;
        given.unreadable = row.found->table;
    }
    return given;
}

// Groups with a gid sort first, by number, then the others by name: gid 10, gid 200, "admins",
// "staff". The name is blanked where there is a gid, so two entries with the same gid are equal
// whatever they are called.
bool RuleGroup::operator<(const RuleGroup &other) const
{
    // A known group or an id is one by its gid; a name no group has is one
    // by its text.
    return std::tuple(!gid.has_value(), gid.value_or(0), gid ? std::string() : name) <
           std::tuple(!other.gid.has_value(), other.gid.value_or(0),
                      other.gid ? std::string() : other.name);
}

bool grows(const RuleChange &change)
{
    return strength(change.after) > strength(change.before);
}

// Returns two functions that remember their answers, and a flag that turns true once an answer is
// not known. The flag tells something only after the functions have been used, as by rule_changes.
RuleReaders installed_readers(const std::string &old_table, const std::string &new_table,
                              const std::optional<InstallMode> &install)
{
    constexpr auto kNobody = static_cast<uid_t>(-2);
    constexpr auto kNoGroup = static_cast<gid_t>(-2);
    const auto member = [](const RuleGroup &group) {
        const gid_t gid = group.known && group.gid ? *group.gid : kNoGroup;
        return std::pair<UserEntry, std::vector<gid_t>>{{"", kNobody, gid}, {gid}};
    };
    using Answers = std::map<gid_t, Readable>;
    // Shared pointers, because the returned functions outlive this call and may be copied: all
    // copies then use the same answers and the same flag. The paths and `install` are captured by
    // value for the same reason.
    auto old_answers = std::make_shared<Answers>();
    auto new_answers = std::make_shared<Answers>();
    auto untold = std::make_shared<bool>(false);
    const auto asked = [member, untold](Answers &answers, const RuleGroup &group, const auto &ask) {
        const auto [user, groups] = member(group);
        // The answers are kept by gid, so the groups the database does not know all share the
        // single answer for gid -2.
        const auto known = answers.find(user.primary_gid);
        if (known != answers.end())
            return known->second;
        const Readable answer = ask(user, groups);
        *untold = *untold || answer == Readable::NotKnown;
        return answers.emplace(user.primary_gid, answer).first->second;
    };
    return {[=](const RuleGroup &group) {
                return asked(*old_answers, group, [&](const UserEntry &user, const auto &groups) {
                    return read_answer_as(user, groups, old_table).readable;
                });
            },
            [=](const RuleGroup &group) {
                // Installed by cp (or an edit in place) it keeps the old
                // table's readers; by mv it has its own: a member reads it
                // where either lets them.
                return asked(*new_answers, group, [&](const UserEntry &user, const auto &groups) {
                    // An install step named with its mode writes a file of
                    // its own: that alone is how it is installed.
                    if (install)
                        return read_answer_installed(user, groups, *install, old_table).readable;
                    // Yes from either way of installing is enough, while No needs both. If moving
                    // gives No and copying is not known, the result is not known, and rule_changes
                    // then goes by the lines.
                    const Readable moved =
                        read_answer_installed(user, groups, new_table, old_table).readable;
                    const Readable copied = read_answer_as(user, groups, old_table).readable;
                    if (moved == Readable::Yes || copied == Readable::Yes)
                        return Readable::Yes;
                    return moved == Readable::No && copied == Readable::No ? Readable::No
                                                                           : Readable::NotKnown;
                });
            },
            untold};
}

std::vector<RuleChange> rule_changes(const std::string &old_table, const std::string &new_table,
                                     NameCache &names, const RuleReaders *readers)
{
    const std::vector<std::string> programs = programs_of_either(old_table, new_table);
    // Named vectors, since the argument lists below hold pointers into their strings for the whole
    // loop.
    const std::vector<std::string> old_tables{old_table};
    const std::vector<std::string> new_tables{new_table};
    const std::vector<const char *> old_arguments = as_arguments(old_tables);
    const std::vector<const char *> new_arguments = as_arguments(new_tables);
    std::vector<RuleChange> changes;
    for (const auto &program : programs) {
        const FoundRow before = row_of(old_arguments, program);
        const FoundRow after = row_of(new_arguments, program);
        // Takes the groups of both versions: one that the new table drops must still be judged, or
        // its loss of access would go unseen.
        std::set<RuleGroup> groups;
        add_groups(before, names, groups);
        add_groups(after, names, groups);
        for (const RuleGroup &group : groups) {
            // Where it cannot be told, the lines decide: a growth they give
            // is still said.
            const bool old_shut = readers != nullptr && readers->old_table(group) == Readable::No;
            const bool new_shut = readers != nullptr && readers->new_table(group) == Readable::No;
            const Verdict by_old_lines = given_to_member(before, group, names);
            const Verdict by_new_lines = given_to_member(after, group, names);
            // A table that cannot be read overrides its lines. If both tables are shut to the
            // group, both verdicts are refused and no change is recorded, whatever the lines say.
            const Verdict was = old_shut ? Verdict::Refused : by_old_lines;
            const Verdict is = new_shut ? Verdict::Refused : by_new_lines;
            if (was != is)
                changes.push_back({group, program, was, is,
                                   was == Verdict::Refused ? 0 : before.found->line,
                                   is == Verdict::Refused ? 0 : after.found->line,
                                   old_shut && by_old_lines != Verdict::Refused,
                                   new_shut && by_new_lines != Verdict::Refused});
        }
    }
    return changes;
}

std::string rule_change_line(const RuleChange &change)
{
    std::string why = side_text(change.before, change.before_line, "old");
    const std::string now = side_text(change.after, change.after_line, "new");
    if (!now.empty())
        why += (why.empty() ? "" : "; ") + now;
    // A name with a space (an item is not trimmed) is quoted, so that its
    // spaces show.
    const bool as_written = change.group.known || !change.group.gid; // not "gid N"
    // The made-up name "gid 4000" has a space of its own, which is why it is kept from being
    // quoted like an item that was written with one.
    const std::string group = as_written && change.group.name.find(' ') != std::string::npos
                                  ? in_quotes(change.group.name)
                                  : shown_name(change.group.name);
    // The invalid case is tested first because such a group is also unknown, and "no such group
    // yet" would suggest that it could be created.
    const std::string unknown =
        change.group.invalid
            ? " (written " + in_quotes(*change.group.invalid) + ": no group can have this gid)"
        : change.group.known ? ""
                             : " (no such group yet)";
    return "members of " + group + unknown + ": " + shown_name(change.program) + " " +
           verdict_name(change.before) +
           (change.before_unreadable ? " (cannot read the old table)" : "") + " -> " +
           verdict_name(change.after) +
           (change.after_unreadable ? " (cannot read the new table, installed either way)" : "") +
           (why.empty() ? "" : " (" + why + ")");
}

std::string rule_changes_summary(const std::vector<RuleChange> &changes)
{
    std::size_t growing = 0;
    for (const auto &change : changes)
        growing += grows(change) ? std::size_t{1} : 0;
    // What does not grow is counted as less, which holds because rule_changes records no equal
    // verdicts. Three changes with one growing give "3 rules change (1 gives more access, 2
    // less)".
    const std::size_t less = changes.size() - growing;
    return std::to_string(changes.size()) +
           (changes.size() == 1 ? " rule changes (" : " rules change (") + std::to_string(growing) +
           (growing == 1 ? " gives" : " give") + " more access, " + std::to_string(less) + " less)";
}

} // namespace tervanauth::admin
