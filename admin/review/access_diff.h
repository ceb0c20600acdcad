// Whose access a table change gives or takes: every user and program whose
// verdict differs between two tables, each decided by the module's own
// decision.
#ifndef TERVANAUTH_ADMIN_ACCESS_DIFF_H
#define TERVANAUTH_ADMIN_ACCESS_DIFF_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decision.h"
#include "system/name_cache.h"
#include "system/read_as.h"

namespace tervanauth::admin
{

// One user and program whose verdict differs between two tables.
struct Change {
    std::string user;
    std::string program;
    Verdict before = Verdict::Refused;
    Verdict after = Verdict::Refused;
    std::size_t before_line = 0; // the deciding row's line; 0 when refused
    std::size_t after_line = 0;
    std::string before_item; // the list item that matched; empty when refused
    std::string after_item;
};

// Whether `change` gives more access: refused to caution or granted, caution
// to granted.
bool grows(const Change &change);

struct ChangeCount {
    std::size_t changes = 0;
    std::size_t growing = 0;        // changes that give more access
    std::size_t old_unreadable = 0; // users who cannot read the old table
    std::size_t old_not_known = 0;  // users for whom that cannot be told (not root)
    std::size_t new_unreadable = 0; // the same for the new table where it is judged
    std::size_t new_not_known = 0;
};

// Calls `on_change` with every user of `users` and program of either table
// whose verdict differs between `old_table` and `new_table`, each table
// deciding local and SSH logins alike, in user order then the programs'
// order, as each is found: a review of many users keeps none of them. A user
// who cannot read a table is refused by it; the new table is judged as it
// will be installed at `new_installed_at` (who can read that path counts),
// or where it stands when that is empty; with `moved`, as mv installs it
// there: that place's directories, its own owner, mode and ACL. The users'
// answers are kept in `names`, so that a second view of the same users asks
// nothing again.
ChangeCount each_access_change(const std::string &old_table, const std::string &new_table,
                               const std::vector<std::string> &users, NameCache &names,
                               const std::function<void(const Change &)> &on_change,
                               const std::string &new_installed_at = {}, bool moved = false,
                               const std::optional<InstallMode> &install = std::nullopt);

// "N verdicts change (G give more access, S less) for U users", in the
// singular where a count is one.
std::string changes_summary(const ChangeCount &count, std::size_t users);

// "USER PROGRAM: BEFORE -> AFTER (why)".
std::string change_line(const Change &change);

} // namespace tervanauth::admin

#endif
