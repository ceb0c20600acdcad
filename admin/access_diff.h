// Whose access a table change gives or takes: every user and program whose
// verdict differs between two tables, each decided by the module's own
// decision.
#ifndef TERVANAUTH_ADMIN_ACCESS_DIFF_H
#define TERVANAUTH_ADMIN_ACCESS_DIFF_H

#include <cstddef>
#include <string>
#include <vector>

#include "decision.h"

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

// Every user of `users` and program of either table whose verdict differs
// between `old_table` and `new_table`, each table deciding local and SSH
// logins alike, in user order then the programs' order. A user who cannot read
// a table is refused by it.
std::vector<Change> access_changes(const std::string &old_table, const std::string &new_table,
                                   const std::vector<std::string> &users);

// "N verdicts change (G give more access, S less) for U users".
std::string changes_summary(const std::vector<Change> &changes, std::size_t users);

// "USER PROGRAM: BEFORE -> AFTER (why)".
std::string change_line(const Change &change);

} // namespace tervanauth::admin

#endif
