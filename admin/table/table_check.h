// Checks of an access table against the lookup's own rules, and the table put
// in the order the lookup needs.
#ifndef TERVANAUTH_ADMIN_TABLE_CHECK_H
#define TERVANAUTH_ADMIN_TABLE_CHECK_H

#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "io/finding.h"

namespace tervanauth::admin
{

struct CheckOptions {
    bool resolve_groups = true; // look items up in the system's group database
    uid_t owner = 0;            // the user that must own a table
    // Who can change or read the table (owner, mode, directory) is judged;
    // off for a copy that is not where the table will be (a validate step).
    bool judge_access = true;
};

// A list with more items than this makes a refusal slow: libpam keeps every
// lookup on the transaction's handle and searches them one by one.
inline constexpr std::size_t kLongestQuickList = 100;

// The checks of its lines: reachability, repeated rows, names, fields, lists and
// items, stray bytes, line lengths, the last line end. Findings come in line
// order. Throws TableReadError when the table cannot be read to its end.
std::vector<Finding> check_table_lines(int table, const CheckOptions &options);

// Who can change the table: its kind, owner, mode and directory.
std::vector<Finding> check_table_access(const std::string &path, const CheckOptions &options);
// The same for the file `status` describes (an open table's fstat), so that
// what is judged is what is read.
std::vector<Finding> check_table_access(const std::string &path, const struct stat &status,
                                        const CheckOptions &options);

// The table in the order the lookup needs: rows and other lines sorted by
// their bytes (blank lines too: a name may begin with a byte below LF), each
// comment kept just before the line that followed it, every line kept byte for
// byte (a last line without a line end gets one if it moves). Throws
// TableReadError when the table cannot be read to its end, and
// std::length_error for a line too long to be read whole.
std::string sorted_table(int table);

} // namespace tervanauth::admin

#endif
