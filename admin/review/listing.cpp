/*
 * Turns a table into answers about who may run what, and gathers the users to ask about. An
 * AccessReview finds the row of each program once, at construction, and splits its two group lists
 * into items. Deciding for a user then walks those rows, resolving an item to its group at the
 * first question about it and remembering the user's membership by group number. NameCache is
 * shared by the population and the review, so passwd and group answers found by one serve the
 * other. The remaining functions build the user list from a file, from groups or from the whole
 * enumeration, and warn on standard error where that list looks incomplete.
 */
#include "review/listing.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <stdexcept>

#include "access_table.h"
#include "file_descriptor.h"
#include "group_list.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "review/explain.h"
#include "system/group_db.h"
#include "system/local_files.h"
#include "system/read_file.h"

namespace tervanauth::admin
{

// Names are compared exactly as split from the row, and the first occurrence fixes the place: rows
// a, b, a give a, b.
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
        // A line that does not split into a row, or whose name is empty or longer than
        // kLongestProgramName, adds no program and is not reported.
        const auto row = split_row(row_content(*line));
        if (!row || row->name.empty() || row->name.size() > kLongestProgramName)
            continue;
        const std::string_view name = row->name;
        if (seen.insert(std::string(name)).second)
            names.emplace_back(name);
    }
    // The loop also ends when a read fails. Without this test, a table cut short by an error would
    // pass for a complete one.
    if (reader.failed())
        throw std::runtime_error(table + ": cannot read: " + std::strerror(reader.error()));
    return names;
}

std::vector<std::string> programs_of_either(const std::string &old_table,
                                            const std::string &new_table)
{
    // An old table with a, b and a new one with b, c give a, b, c.
    std::vector<std::string> programs = program_names(old_table);
    // Holds copies, taken before the loop appends to `programs`. The appended names need not be
    // added, since program_names already gives each name of the new table once.
    const std::set<std::string, std::less<>> old_names(programs.begin(), programs.end());
    for (auto &program : program_names(new_table))
        if (old_names.count(program) == 0)
            programs.push_back(std::move(program));
    return programs;
}

std::string listed_table(const std::vector<std::string> &tables, bool remote)
{
    // The pointers lead into the strings of `tables`, so the result is copied into a string of its
    // own before returning.
    const std::vector<const char *> arguments = as_arguments(tables);
    const char *table = chosen_table(arguments, remote);
    return table != nullptr ? table : "";
}

namespace
{

// Splits a group list into its items, in order; a null list gives none. The items are views, not
// copies, so the text of the list must outlive them.
std::vector<std::string_view> items_of(const char *list)
{
    std::vector<std::string_view> items;
    if (list != nullptr)
        any_group_item(list, [&](std::string_view item) {
            // Answering false for every item keeps the walk going to the end of the list; true
            // would stop it at that item.
            items.push_back(item);
            return false;
        });
    return items;
}

} // namespace

AccessReview::AccessReview(const std::vector<std::string> &tables, bool remote, NameCache &names)
    : remote_(remote), table_(listed_table(tables, remote)), names_(&names)
{
    // Without a chosen table the review has no rows, so programs() is 0 and each user gets an
    // empty answer.
    if (table_.empty())
        return;
    const std::vector<const char *> arguments = as_arguments(tables);
    for (const auto &program : program_names(table_)) {
        // The Decision lives on the heap so that its address holds when the row is moved into
        // rows_ and when rows_ grows: the items taken from its lists are views and must not be
        // left behind.
        auto found = std::make_unique<Decision>();
        ProgramRow row{program, nullptr, {}, {}};
        if (find_row({arguments, remote, program.c_str()}, *found)) {
            for (const auto item : items_of(found->row->nopromptgroups))
                row.noprompt.push_back({item});
            for (const auto item : items_of(found->row->promptgroups))
                row.prompt.push_back({item});
            row.found = std::move(found);
        }
        // The row is kept even where find_row found nothing, with `found` null, so that indexes
        // follow the order of program_names.
        rows_.push_back(std::move(row));
    }
}

std::size_t AccessReview::line(std::size_t index) const
{
    const auto &found = rows_[index].found;
    return found ? found->line : 0;
}

// Finds the first item, in list order, whose group counts the user as a member, and puts its text
// in `matched`. `answered` carries over from row to row but belongs to one user: passing it on to
// another user would reuse the wrong memberships.
bool AccessReview::first_member(NameCache::UserAnswers &user, const std::vector<Item> &items,
                                std::vector<Answer> &answered, std::string_view &matched) const
{
    for (const Item &item : items) {
        // `resolved` is set even when no group is found, so an item naming an unknown group is
        // looked up once and skipped from then on.
        if (!item.resolved) {
            item.group = names_->group_of_item(item.text);
            item.resolved = true;
        }
        if (item.group == nullptr)
            continue;
        // Grows the answers to reach this group's number: with 3 slots and number 5, the size
        // becomes 6 and the new slots hold NotAsked.
        if (answered.size() <= item.group->number)
            answered.resize(item.group->number + 1, Answer::NotAsked);
        // The reference is taken after the resize, which may move the storage.
        Answer &answer = answered[item.group->number];
        if (answer == Answer::NotAsked)
            answer = NameCache::counts(user, item.group) ? Answer::Member : Answer::NotMember;
        if (answer == Answer::Member) {
            matched = item.text;
            return true;
        }
    }
    return false;
}

// Compares item texts, not the groups behind them, so one group written once by name and once by
// id counts as a difference. An index past the end stands for a row with no items.
bool AccessReview::decides_alike(std::size_t index, const AccessReview &other,
                                 std::size_t other_index) const
{
    static const ProgramRow kNoRow{};
    const ProgramRow &mine = index < rows_.size() ? rows_[index] : kNoRow;
    const ProgramRow &theirs = other_index < other.rows_.size() ? other.rows_[other_index] : kNoRow;
    const auto same = [](const std::vector<Item> &a, const std::vector<Item> &b) {
        // The form with both ends also compares lengths, so a list that is only the beginning of
        // the other is not the same.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Item &x, const Item &y) { return x.text == y.text; });
    };
    return same(mine.noprompt, theirs.noprompt) && same(mine.prompt, theirs.prompt);
}

// `only`, when given, is indexed by program and must have at least programs() elements.
void AccessReview::decide(const std::string &user, std::vector<ListMatch> &out,
                          const std::vector<bool> *only) const
{
    // Each entry starts as refused for want of a row; the rows skipped below keep that value, so
    // `out` matches the programs index for index.
    out.assign(rows_.size(), ListMatch{Verdict::Refused, Reason::NoRow, {}});
    NameCache::UserAnswers *answers = nullptr;
    std::vector<Answer> answered;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const ProgramRow &row = rows_[i];
        if (!row.found || (only != nullptr && !(*only)[i]))
            continue;
        // The user is looked up at the first row that needs deciding, so a call with nothing to
        // decide asks the name services nothing.
        if (answers == nullptr)
            answers = &names_->answers(user);
        if (!answers->entry) {
            out[i].reason = Reason::NoPasswdEntry;
            continue;
        }
        // The decision passes the text of the list too, but only the key is used here: it picks
        // the items already split from that same list.
        out[i] = decide_by_lists(
            *row.found->row, [&](FieldKey key, std::string_view, std::string_view &matched) {
                return first_member(*answers, key == FieldKey::NoPrompt ? row.noprompt : row.prompt,
                                    answered, matched);
            });
    }
}

std::vector<Access> AccessReview::for_user(const std::string &user) const
{
    std::vector<ListMatch> given;
    decide(user, given);
    std::vector<Access> out;
    // A verdict other than Refused implies that the row was found, which is why `found` can be
    // followed without a test. The matched item is copied into a string, so the result does not
    // depend on the review.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (given[i].verdict != Verdict::Refused)
            out.push_back({user, rows_[i].program, remote_, given[i].verdict, rows_[i].found->table,
                           rows_[i].found->line, std::string(given[i].item)});
    return out;
}

std::vector<Access> list_access(const std::string &user, bool remote,
                                const std::vector<std::string> &tables)
{
    // Declared before the review, which keeps a pointer to it.
    NameCache names;
    return AccessReview(tables, remote, names).for_user(user);
}

std::vector<std::string> all_users()
{
    std::vector<std::string> users;
    // Starts the enumeration from the beginning, wherever an earlier one stopped. Each name is
    // copied because the next getpwent may overwrite the entry.
    setpwent();
    while (const passwd *entry = getpwent()) // NOLINT(concurrency-mt-unsafe): one thread
        users.emplace_back(entry->pw_name);
    endpwent();
    return users;
}

// `seen` spans both passes: if the entry lists ann and bob, and ann and cy have the group as
// primary, the result is ann, bob, cy.
std::vector<std::string> users_of_groups(const std::vector<std::string> &groups)
{
    std::vector<std::string> users;
    std::set<std::string, std::less<>> seen;
    std::set<gid_t> ids;
    for (const auto &name : groups) {
        const auto entry = group_by_name(name);
        if (!entry)
            throw std::runtime_error("no such group: " + in_quotes(name));
        // Gathering the ids first lets one walk of the passwd database serve all the groups.
        ids.insert(entry->gid);
        for (const auto &member : entry->members)
            if (seen.insert(member).second)
                users.push_back(member);
    }
    // Those whose primary group it is are in it too, by libpam's rule, and
    // group entries do not list them: found by the group's id among the users
    // the name service enumerates.
    setpwent();
    while (const passwd *entry = getpwent()) // NOLINT(concurrency-mt-unsafe): one thread
        if (ids.count(entry->pw_gid) > 0 && seen.insert(entry->pw_name).second)
            users.emplace_back(entry->pw_name);
    endpwent();
    return users;
}

namespace
{

// The user names of a passwd file's text.
std::set<std::string, std::less<>> local_users(const std::string &passwd)
{
    std::set<std::string, std::less<>> local;
    std::istringstream lines(passwd);
    std::string line;
    // The name is the text before the first colon, as "root" in "root:x:0:0"; a line without a
    // colon is taken whole.
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#')
            local.insert(line.substr(0, line.find(':')));
    return local;
}

} // namespace

std::optional<std::string> local_only_warning(const std::vector<std::string> &enumerated,
                                              const std::string &passwd,
                                              const std::string &nsswitch)
{
    std::vector<std::string> others;
    for (const auto &source : nsswitch_sources(nsswitch, "passwd"))
        if (source != "files" && source != "compat" && source != "systemd")
            others.push_back(source);
    if (others.empty())
        return std::nullopt;
    // One enumerated user who is not local shows that another source does enumerate, and ends the
    // check. An empty enumeration passes the loop and gives the warning with a count of 0.
    const auto local = local_users(passwd);
    for (const auto &user : enumerated)
        if (local.count(user) == 0)
            return std::nullopt;
    std::string sources;
    for (const auto &source : others)
        sources += (sources.empty() ? "" : ", ") + source;
    return "only local users were enumerated (" + std::to_string(enumerated.size()) +
           "), though nsswitch.conf also asks " + sources +
           " for passwd: a name service that does not enumerate (SSSD by default) leaves "
           "its users out of this review; name them with --users FILE or "
           "--users-from-group GROUP";
}

std::optional<std::string> enumeration_limit_warning(const std::vector<std::string> &enumerated,
                                                     const std::string &passwd)
{
    // The server's limit counts its own users: the local ones come besides.
    const auto local = local_users(passwd);
    const auto count = static_cast<std::size_t>(
        std::count_if(enumerated.begin(), enumerated.end(),
                      [&](const std::string &user) { return local.count(user) == 0; }));
    // Zero is tested apart because it is a multiple of 500 too. With 503 users of whom 3 are
    // local, the count is 500 and the warning is given; with 504 it is not.
    if (count == 0 || count % 500 != 0)
        return std::nullopt;
    return "the enumeration ended at " + std::to_string(count) + " users besides the " +
           std::to_string(enumerated.size() - count) +
           " local ones, a round size that a directory server's size limit gives (slapd's "
           "default 500, Active Directory's 1000): users beyond it are not reviewed; name them "
           "with --users FILE";
}

namespace
{

// The warnings of an enumeration: where it looks like local users only, or
// ends at a directory's size limit. `what` says what the enumeration found.
void warn_of_enumeration(const std::vector<std::string> &enumerated, const std::string &what)
{
    // At most one of the two warnings appears: the first needs every user to be local, which makes
    // the second's count 0.
    const std::string passwd = local_file_text("/etc/passwd");
    if (const auto warning =
            local_only_warning(enumerated, passwd, local_file_text("/etc/nsswitch.conf")))
        std::cerr << "tervanauth-check: warning: " << what << *warning << "\n";
    if (const auto warning = enumeration_limit_warning(enumerated, passwd))
        std::cerr << "tervanauth-check: warning: " << what << *warning << "\n";
}

// The users named in the --users file `path`, each a user the name service
// knows: a misspelt name would be counted as judged while nobody is.
std::vector<std::string> named_users(const std::string &path, NameCache &names)
{
    const std::string text = read_named_file(path, std::size_t{256} << 20);
    std::istringstream lines(text);
    std::size_t number = 0;
    std::size_t unknown = 0;
    std::vector<std::string> users;
    std::set<std::string, std::less<>> seen;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines and comments are skipped, so that the number in a message is
        // the line's place in the file.
        ++number;
        // getline leaves the carriage return of a CRLF file on the name, which would then match no
        // user.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (!names.user(line)) {
            std::cerr << quoted_path(path) << ":" << number << ": error: no such user "
                      << in_quotes(line) << "\n";
            ++unknown;
            continue;
        }
        if (seen.insert(line).second)
            users.push_back(line);
    }
    // Thrown only after the whole file is read, so that every unknown name has been printed. A
    // misspelt name on two lines counts twice.
    if (unknown > 0)
        throw std::runtime_error(users_text(unknown) + " named in " + quoted_path(path) +
                                 (unknown == 1 ? " is" : " are") +
                                 " no user the name service knows");
    return users;
}

} // namespace

std::vector<std::string> review_population(const Population &population, NameCache &names)
{
    std::vector<std::string> users;
    // The file wins when both a file and groups are given; the groups are then not looked at.
    if (population.users_file) {
        users = named_users(*population.users_file, names);
        std::cerr << "tervanauth-check: " << users_text(users.size()) << " named in "
                  << quoted_path(*population.users_file) << "\n";
    } else if (!population.from_groups.empty()) {
        users = users_of_groups(population.from_groups);
        std::cerr << "tervanauth-check: " << users_text(users.size()) << " listed by the groups\n";
        // Members by primary group are found among the users the name service
        // enumerates: where it enumerates only some, so are they.
        warn_of_enumeration(all_users(), "members by primary group come from the users the name "
                                         "service enumerates: ");
    } else {
        users = all_users();
        std::cerr << "tervanauth-check: " << users_text(users.size())
                  << " enumerated by the name service\n";
        warn_of_enumeration(users, "");
    }
    // An empty population is no error: the empty list is returned and the caller goes on.
    if (users.empty())
        std::cerr << "tervanauth-check: warning: the review covers no user: only the rules are "
                     "judged, for every member of the groups\n";
    return users;
}

std::vector<bool> views_of(const std::vector<std::string> &tables, bool remote)
{
    // Local logins come first in either case: one table without `remote` gives {false}, two tables
    // give {false, true}.
    std::vector<bool> views = {false};
    if (remote || tables.size() == 2)
        views.push_back(true);
    return views;
}

} // namespace tervanauth::admin
