// Whether a user can read a table, as the module running in that user's
// application (an ordinary host, the user's privileges) would find.
#ifndef TERVANAUTH_ADMIN_READ_AS_H
#define TERVANAUTH_ADMIN_READ_AS_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "system/group_db.h"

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

// The same, with the user's group list (getgrouplist's, empty when it cannot
// be had) from `group_list`, called at most once and only when needed: a
// review that already holds it fetches it no second time.
Readable can_read_as(const UserEntry &user, const std::string &table,
                     const std::function<std::vector<gid_t>()> &group_list);

// Where a read of `file` (an absolute path) stops for a user with exactly
// the uid, group and group list given: the file itself, or the directory on
// its way that the user cannot search. As root the kernel answers, in a
// child that takes those credentials and tries each directory from "/" down,
// then opens the file, so that owners, named users, owning and named groups,
// others, masks and ACLs count as the kernel counts them. Not root, the
// tool's own user is tried in place; another user is answered as
// can_read_as answers (NotKnown unless the mode bits decide).
struct ReadAnswer {
    Readable readable = Readable::NotKnown;
    std::string denied_at; // for No: the file, or the directory that stops it
};
ReadAnswer read_answer_as(const UserEntry &user, const std::vector<gid_t> &groups,
                          const std::string &file);

// The same for the file `candidate` as mv would install it at `installed_at`
// (an absolute path): the directories on the way to that place, then the
// candidate's own inode with its owner, mode and ACL, each as the kernel
// answers for those credentials (as root, in a child that reopens the
// candidate through /proc/self/fd); where the mode bits decide (no ACL, a
// canonical place), by them, without naming where a read stops. Not root:
// the tool's own user is tried in place; another user is NotKnown unless
// the bits decide.
ReadAnswer read_answer_installed(const UserEntry &user, const std::vector<gid_t> &groups,
                                 const std::string &candidate, const std::string &installed_at);

// The owner, group and mode an install step gives the file it writes
// (install -m, a configuration tool's copy with its mode), with no ACL.
struct InstallMode {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0644;
};

// The same for a file an install writes at `installed_at` with `install`:
// the place's directories as the kernel answers, then the file's mode bits
// by owner, group and others.
ReadAnswer read_answer_installed(const UserEntry &user, const std::vector<gid_t> &groups,
                                 const InstallMode &install, const std::string &installed_at);

} // namespace tervanauth::admin

#endif
