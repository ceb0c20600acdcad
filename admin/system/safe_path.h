// Whether a file's path is root's alone, as OpenSSH's safe_path and sudo's
// safe open ask: every directory from / to the file, and every directory a
// symbolic link on the way passes through, owned by root and writable by no
// one else. A sticky world-writable directory (/tmp) passes only where the
// entry below it belongs to root.
#ifndef TERVANAUTH_ADMIN_SAFE_PATH_H
#define TERVANAUTH_ADMIN_SAFE_PATH_H

#include <optional>
#include <string>
#include <sys/types.h>

namespace tervanauth::admin
{

struct PathProblem {
    std::string directory; // the directory at fault, as reached from /
    std::string message;   // what is wrong with it, naming it
    const char *code;      // "directory-owner", "directory-writable" or "path-unreadable"
};

// The first directory on the way to `path` (absolute) that someone other
// than root or `owner` could change; nothing when there is none. The file
// itself is not judged here, and a path that does not exist (yet) is judged
// as far as it goes.
std::optional<PathProblem> unsafe_directory(const std::string &path, uid_t owner);

} // namespace tervanauth::admin

#endif
