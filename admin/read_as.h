// Whether a user can read a table, as the module running in that user's
// application (an ordinary host, the user's privileges) would find.
#ifndef TERVANAUTH_ADMIN_READ_AS_H
#define TERVANAUTH_ADMIN_READ_AS_H

#include <string>

#include "group_db.h"

namespace tervanauth::admin
{

enum class Readable { Yes, No, NotKnown };

// Where the path is canonical and neither the table nor a directory on its
// way has an access ACL, the mode bits decide, by the user's uid, primary
// group and group list, as the kernel's check does; no child is needed.
// Elsewhere, as root, a child process takes the user's uid, primary group and
// group list and opens the table by the path given, as the module does; for
// the tool's own user the tool opens it itself. NotKnown for another user
// when the tool is not root and the bits do not decide, and when the table
// cannot be opened for another reason than permission.
Readable can_read_as(const UserEntry &user, const std::string &table);

} // namespace tervanauth::admin

#endif
