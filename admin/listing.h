// Who may run what: every program of a table a user may run, and every user
// who may run each program, each verdict from the module's own decision.
#ifndef TERVANAUTH_ADMIN_LISTING_H
#define TERVANAUTH_ADMIN_LISTING_H

#include <cstddef>
#include <string>
#include <vector>

#include "decision.h"

namespace tervanauth::admin
{

struct Access {
    std::string user;
    std::string program;
    bool remote = false; // decided as for an SSH login
    Verdict verdict = Verdict::Refused;
    std::string table;    // the table that decided
    std::size_t line = 0; // the row's line in it
};

// The names of the rows of a table, in file order, each once. Throws
// std::runtime_error when the table cannot be read to its end.
std::vector<std::string> program_names(const std::string &table);

// The table the module arguments `tables` choose, as the module chooses it;
// empty for a wrong count.
std::string listed_table(const std::vector<std::string> &tables, bool remote);

// The programs `user` may run (granted or caution) under the module arguments
// `tables`, for a local login or, with `remote`, an SSH login.
std::vector<Access> list_access(const std::string &user, bool remote,
                                const std::vector<std::string> &tables);

// Every user the name service enumerates, in its order.
std::vector<std::string> all_users();

const char *access_name(Verdict verdict); // "at once", "after the caution", "refused"

} // namespace tervanauth::admin

#endif
