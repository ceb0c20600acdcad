// Who may run what: every program of a table a user may run, and every user
// who may run each program, each verdict from the module's own decision.
#ifndef TERVANAUTH_ADMIN_LISTING_H
#define TERVANAUTH_ADMIN_LISTING_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decision.h"
#include "system/name_cache.h"

namespace tervanauth::admin
{

struct Access {
    std::string user;
    std::string program;
    bool remote = false; // decided as for an SSH login
    Verdict verdict = Verdict::Refused;
    std::string table;    // the table that decided
    std::size_t line = 0; // the row's line in it
    std::string item;     // the list item that matched
};

// The names of the rows of a table, in file order, each once. Throws
// std::runtime_error when the table cannot be read to its end.
std::vector<std::string> program_names(const std::string &table);

// The programs of either table, as a change between them is reviewed: the
// old table's in its order, then those only the new one names. Throws as
// program_names does.
std::vector<std::string> programs_of_either(const std::string &old_table,
                                            const std::string &new_table);

// The table the module arguments `tables` choose, as the module chooses it;
// empty for a wrong count.
std::string listed_table(const std::vector<std::string> &tables, bool remote);

// The views a listing shows: local logins (false), and SSH logins (true)
// when asked for or when a remote table is given.
std::vector<bool> views_of(const std::vector<std::string> &tables, bool remote);

// The rows the module finds for every program of the table that the module
// arguments `tables` choose (local logins, or with `remote` SSH logins): the
// table is read for each program once, and each list item is resolved to its
// group once, whatever the number of users. The review keeps pointers into
// `tables` and `names`, which must outlive it.
class AccessReview
{
  public:
    AccessReview(const std::vector<std::string> &tables, bool remote, NameCache &names);
    AccessReview(std::vector<std::string> &&, bool,
                 NameCache &) = delete; // a temporary would dangle

    const std::string &table() const { return table_; }
    std::size_t programs() const { return rows_.size(); }
    const std::string &program(std::size_t index) const { return rows_[index].program; }
    std::size_t line(std::size_t index) const; // the program's row's line; 0 for none

    // What the module decides for `user` running each program, in program
    // order, into `out`: the module's decision on the row found, with the
    // item questions answered from the groups resolved once. With `only`,
    // just the programs it marks are decided; the rest are left refused.
    void decide(const std::string &user, std::vector<ListMatch> &out,
                const std::vector<bool> *only = nullptr) const;

    // Whether the row found for program `index` gives every user what the
    // row `other` finds for its program `other_index` gives: the same items
    // in the same lists and order (no row and a row without items refuse
    // alike). `other_index` may be `other.programs()`: a program `other`
    // does not name.
    bool decides_alike(std::size_t index, const AccessReview &other, std::size_t other_index) const;

    // The programs `user` may run (granted or caution).
    std::vector<Access> for_user(const std::string &user) const;

  private:
    // A list item and the group it stands for, found at the first question
    // about it (so that a user granted by the first item costs no lookup of
    // the others, as in the module).
    struct Item {
        std::string_view text;
        mutable bool resolved = false;
        mutable const NameCache::Group *group = nullptr;
    };
    struct ProgramRow {
        std::string program;
        std::unique_ptr<Decision> found; // the row, when the module finds one
        std::vector<Item> noprompt;
        std::vector<Item> prompt;
    };
    // The rule's answer for each group asked about one user, by the group's
    // number: the same groups come back in many rows.
    enum class Answer : unsigned char { NotAsked, Member, NotMember };
    bool first_member(NameCache::UserAnswers &user, const std::vector<Item> &items,
                      std::vector<Answer> &answered, std::string_view &matched) const;

    bool remote_;
    std::string table_;
    NameCache *names_;
    std::vector<ProgramRow> rows_;
};

// The programs `user` may run (granted or caution) under the module arguments
// `tables`, for a local login or, with `remote`, an SSH login.
std::vector<Access> list_access(const std::string &user, bool remote,
                                const std::vector<std::string> &tables);

// Every user the name service enumerates, in its order.
std::vector<std::string> all_users();

// The members the groups' entries list, each once, in order, then the users
// whose primary group one of them is, as the name service enumerates users.
// Throws std::runtime_error for a group that has no entry.
std::vector<std::string> users_of_groups(const std::vector<std::string> &groups);

// Who a review covers, as the command line names them: the users of
// --users FILE, or those the --users-from-group groups list, or else every
// user the name service enumerates.
struct Population {
    std::optional<std::string> users_file;
    std::vector<std::string> from_groups;
};

// The users of `population`, with a count and, where the enumeration looks
// like local users only or ends at a directory's size limit, or covers no
// user, a warning, on standard error: the one rule of --list-all, --diff and
// --edit's summary. Throws std::runtime_error when the file cannot be read
// or names a user the name service does not know (each named, FILE:LINE).
// The users' passwd entries are kept in `names`, which the review then asks.
std::vector<std::string> review_population(const Population &population, NameCache &names);

// When an enumeration looks like local users only: the warning to give, or
// nothing. `enumerated` are the users the name service gave, `passwd` the text
// of the local passwd file, `nsswitch` the text of nsswitch.conf. It warns when
// the passwd database also has a source other than the local files and every
// user enumerated is a local one: SSSD, for one, enumerates nobody by default.
std::optional<std::string> local_only_warning(const std::vector<std::string> &enumerated,
                                              const std::string &passwd,
                                              const std::string &nsswitch);

// When an enumeration ends at a round size a directory server's size limit
// gives (slapd's default 500, Active Directory's 1000), counting the users
// that are not in the local passwd file (`passwd`, its text): the warning to
// give, naming --users, or nothing.
std::optional<std::string> enumeration_limit_warning(const std::vector<std::string> &enumerated,
                                                     const std::string &passwd);

} // namespace tervanauth::admin

#endif
