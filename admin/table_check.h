// Checks of an access table against the lookup's own rules, and the table put
// in the order the lookup needs.
#ifndef TERVANAUTH_ADMIN_TABLE_CHECK_H
#define TERVANAUTH_ADMIN_TABLE_CHECK_H

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tervanauth::admin
{

enum class Severity { Error, Warning };

struct Finding {
    std::size_t line; // from 1; 0 for the file as a whole
    Severity severity;
    std::string message;
    bool operator==(const Finding &) const = default;
};

struct CheckOptions {
    bool resolve_groups = true; // look items up in the system's group database
    uid_t owner = 0;            // the user that must own a table
};

// The content checks: reachability, repeated rows, names, fields, lists and
// items, stray bytes. Findings come in line order.
std::vector<Finding> check_table_content(int table, const CheckOptions &options);

// Who can change the table: its kind, owner, mode and directory.
std::vector<Finding> check_table_access(const std::string &path, const CheckOptions &options);

// The table in the order the lookup needs: rows and other lines sorted by
// their bytes (blank lines too: a name may begin with a byte below LF), each
// comment kept just before the line that followed it, every line kept byte for
// byte (a last line without a line end gets one if it moves).
std::string sorted_table(int table);

} // namespace tervanauth::admin

#endif
