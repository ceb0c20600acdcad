#include "read_as.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_descriptor.h"

namespace tervanauth::admin
{
namespace
{

constexpr int kReadable = 0;
constexpr int kDenied = 10;
constexpr int kOther = 11;

// Every user can read it: readable by others, and each directory on the
// way searchable by others. (Access control lists are not looked at; a child
// decides when this says no.)
bool everyone_can_read(const std::string &table)
{
    struct stat status {
    };
    if (::stat(table.c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0)
        return false;
    std::error_code failed;
    auto directory = std::filesystem::canonical(table, failed).parent_path();
    if (failed)
        return false;
    for (;;) {
        if (::stat(directory.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            return false;
        if (directory == directory.root_path())
            return true;
        directory = directory.parent_path();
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
