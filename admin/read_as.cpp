#include "read_as.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "file_descriptor.h"

namespace tervanauth::admin
{
namespace
{

constexpr int kReadable = 0;
constexpr int kDenied = 10;
constexpr int kOther = 11;

// Whether `path` carries an access ACL (or whether that cannot be told): a
// named user or group entry can deny what the mode bits grant others.
bool may_have_access_acl(const char *path)
{
    if (::getxattr(path, "system.posix_acl_access", nullptr, 0) >= 0)
        return true;
    return errno != ENODATA && errno != ENOTSUP;
}

// Every user can read it, provably as the module's open would find: the path
// is the canonical one (no symbolic link, no "." or "..", so the directories
// checked are the ones the open passes through), the table is readable by
// others and each directory on the way searchable by others, and none of
// them has an access ACL. Anything else is left to a child that opens it.
bool everyone_can_read(const std::string &table)
{
    std::error_code failed;
    const auto canonical = std::filesystem::canonical(table, failed);
    if (failed || canonical != std::filesystem::path(table))
        return false;
    struct stat status {
    };
    if (::stat(table.c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0 ||
        may_have_access_acl(table.c_str()))
        return false;
    for (auto directory = canonical.parent_path();; directory = directory.parent_path()) {
        if (::stat(directory.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0 ||
            may_have_access_acl(directory.c_str()))
            return false;
        if (directory == directory.root_path())
            return true;
    }
}

int open_outcome(const std::string &table)
{
    const FileDescriptor file(::open(table.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file)
        return kReadable;
    return errno == EACCES || errno == EPERM ? kDenied : kOther;
}

Readable readable_from(int outcome)
{
    return outcome == kReadable ? Readable::Yes
           : outcome == kDenied ? Readable::No
                                : Readable::NotKnown;
}

} // namespace

Readable can_read_as(const UserEntry &user, const std::string &table)
{
    if (everyone_can_read(table))
        return Readable::Yes;
    if (::geteuid() != 0)
        return user.uid == ::geteuid() ? readable_from(open_outcome(table)) : Readable::NotKnown;
    const auto groups = group_list_of(user);
    // Output written so far leaves first: a child that ended through the C
    // library's cleanup (as under valgrind) would write the parent's
    // buffered output a second time.
    std::cout.flush();
    (void)std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return Readable::NotKnown;
    if (child == 0) {
        // Groups first, then the group, then the user: after setuid the
        // others cannot be changed any more.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.primary_gid) != 0 ||
            ::setuid(user.uid) != 0)
            ::_exit(kOther);
        ::_exit(open_outcome(table));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return Readable::NotKnown;
    return WIFEXITED(status) ? readable_from(WEXITSTATUS(status)) : Readable::NotKnown;
}

} // namespace tervanauth::admin
