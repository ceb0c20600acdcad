// Whether a user can read a table, as the module running in that user's
// application (an ordinary host, the user's privileges) would find.
#ifndef TERVANAUTH_ADMIN_READ_AS_H
#define TERVANAUTH_ADMIN_READ_AS_H

#include <string>

#include "group_db.h"

namespace tervanauth::admin
{

enum class Readable { Yes, No, NotKnown };

// As root, a child process takes the user's uid, primary group and group list
// and opens the table by the path given, as the module does; for the tool's
// own user the tool opens it itself. A table that everyone provably can read
// (a canonical path, mode bits for others all the way, no ACL) needs no child. NotKnown for another
// user when the tool is not root, and when the table cannot be opened for another reason than
// permission.
Readable can_read_as(const UserEntry &user, const std::string &table);

} // namespace tervanauth::admin

#endif
