#include "system/read_as.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

// The table and each directory on its way, from the table up to "/", when
// their mode bits alone decide what the module's open finds: the path is
// the canonical one (no symbolic link, no "." or "..", so these are the
// directories the open passes through) and none of them has an access ACL.
// nullopt where anything leaves doubt: a child must open it.
std::optional<std::vector<struct stat>> steps_on_the_way(const std::string &table)
{
    std::error_code failed;
    const auto canonical = std::filesystem::canonical(table, failed);
    if (failed || canonical != std::filesystem::path(table))
        return std::nullopt;
    std::vector<struct stat> steps;
    for (auto step = canonical;; step = step.parent_path()) {
        struct stat status {
        };
        if (::stat(step.c_str(), &status) != 0 || may_have_access_acl(step.c_str()))
            return std::nullopt;
        steps.push_back(status);
        if (step == step.root_path())
            return steps;
    }
}

// What the kernel's permission check answers for `user` on those steps: read
// on the table, search on each directory, by the owner's bits for the owner,
// else the group's for a member of the file's group, else the others'. The
// user's groups are asked for only where the group's and the others' bits
// differ, and fetched once; nullopt when they cannot be had.
std::optional<Readable> by_mode_bits(const std::vector<struct stat> &steps, const UserEntry &user,
                                     std::optional<std::vector<gid_t>> &groups,
                                     const std::function<std::vector<gid_t>()> &group_list)
{
    if (user.uid == 0)
        return Readable::Yes; // root reads and searches whatever the bits say
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const struct stat &status = steps[i];
        const bool table = i == 0;
        const mode_t owner_bit = table ? S_IRUSR : S_IXUSR;
        const mode_t group_bit = table ? S_IRGRP : S_IXGRP;
        const mode_t other_bit = table ? S_IROTH : S_IXOTH;
        bool granted = false;
        if (status.st_uid == user.uid) {
            granted = (status.st_mode & owner_bit) != 0;
        } else if (((status.st_mode & group_bit) != 0) == ((status.st_mode & other_bit) != 0)) {
            granted = (status.st_mode & other_bit) != 0;
        } else {
            if (!groups)
                groups = group_list();
            if (groups->empty())
                return std::nullopt;
            const bool member =
                status.st_gid == user.primary_gid ||
                std::find(groups->begin(), groups->end(), status.st_gid) != groups->end();
            granted = (status.st_mode & (member ? group_bit : other_bit)) != 0;
        }
        if (!granted)
            return Readable::No;
    }
    return Readable::Yes;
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

// The exit status of `work`, run as root in a child that takes the user's
// uid, primary group and `groups`; `failure` when they cannot be taken;
// nullopt when there is no child or it did not exit.
std::optional<int> exit_status_as(const UserEntry &user, const std::vector<gid_t> &groups,
                                  int failure, const std::function<int()> &work)
{
    // Output written so far leaves first: a child that ended through the C
    // library's cleanup (as under valgrind) would write the parent's
    // buffered output a second time.
    std::cout.flush();
    (void)std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        // Groups first, then the group, then the user: after setuid the
        // others cannot be changed any more.
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.primary_gid) != 0 ||
            ::setuid(user.uid) != 0)
            ::_exit(failure);
        ::_exit(work());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return std::nullopt;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

} // namespace

Readable can_read_as(const UserEntry &user, const std::string &table)
{
    return can_read_as(user, table, [&user] { return group_list_of(user); });
}

Readable can_read_as(const UserEntry &user, const std::string &table,
                     const std::function<std::vector<gid_t>()> &group_list)
{
    std::optional<std::vector<gid_t>> known_groups;
    if (const auto steps = steps_on_the_way(table))
        if (const auto answer = by_mode_bits(*steps, user, known_groups, group_list))
            return *answer;
    if (::geteuid() != 0)
        return user.uid == ::geteuid() ? readable_from(open_outcome(table)) : Readable::NotKnown;
    const auto groups = known_groups ? std::move(*known_groups) : group_list();
    const auto outcome = exit_status_as(user, groups, kOther, [&] { return open_outcome(table); });
    return outcome ? readable_from(*outcome) : Readable::NotKnown;
}

namespace
{

constexpr int kUnknownStep = 250;

// "/", then each directory down to the file's own, then the file.
std::vector<std::string> steps_down_to(const std::string &file)
{
    std::vector<std::string> steps = {"/"};
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1))
        if (slash > 0 && file[slash - 1] != '/')
            steps.push_back(file.substr(0, slash));
    steps.push_back(file);
    return steps;
}

// 0 when the file opens; 1 + the index of the step that denies; else
// kUnknownStep. In the credentials of the caller.
int first_denying_step(const std::vector<std::string> &steps)
{
    for (std::size_t i = 0; i + 1 < steps.size(); ++i)
        if (::access(steps[i].c_str(), X_OK) != 0)
            return errno == EACCES || errno == EPERM ? static_cast<int>(i) + 1 : kUnknownStep;
    const int opened = open_outcome(steps.back());
    return opened == kReadable ? 0
           : opened == kDenied ? static_cast<int>(steps.size())
                               : kUnknownStep;
}

ReadAnswer answer_from_step(int step, const std::vector<std::string> &steps)
{
    if (step == 0)
        return {Readable::Yes, ""};
    if (step < 1 || static_cast<std::size_t>(step) > steps.size())
        return {Readable::NotKnown, ""};
    return {Readable::No, steps[static_cast<std::size_t>(step) - 1]};
}

} // namespace

ReadAnswer read_answer_as(const UserEntry &user, const std::vector<gid_t> &groups,
                          const std::string &file)
{
    if (user.uid == 0)
        return {Readable::Yes, ""};
    if (file.empty() || file.front() != '/')
        return {Readable::NotKnown, ""};
    const std::vector<std::string> steps = steps_down_to(file);
    if (steps.size() >= kUnknownStep)
        return {Readable::NotKnown, ""};
    if (::geteuid() != 0) {
        if (user.uid == ::geteuid())
            return answer_from_step(first_denying_step(steps), steps);
        const Readable readable = can_read_as(user, file, [&groups] { return groups; });
        return {readable, readable == Readable::No ? file : ""};
    }
    const auto step =
        exit_status_as(user, groups, kUnknownStep, [&] { return first_denying_step(steps); });
    return step ? answer_from_step(*step, steps) : ReadAnswer{Readable::NotKnown, ""};
}

ReadAnswer read_answer_installed(const UserEntry &user, const std::vector<gid_t> &groups,
                                 const std::string &candidate, const std::string &installed_at)
{
    if (user.uid == 0)
        return {Readable::Yes, ""};
    if (installed_at.empty() || installed_at.front() != '/')
        return {Readable::NotKnown, ""};
    // The candidate is held once: its bits, its ACL and the child's open
    // are all of that one inode, whatever its name meanwhile names.
    const FileDescriptor held(::open(candidate.c_str(), O_PATH | O_CLOEXEC));
    if (!held)
        return {Readable::NotKnown, ""};
    const std::string reopened = "/proc/self/fd/" + std::to_string(held.get());
    // Where the mode bits decide (no ACL on the candidate or on the way, a
    // canonical place), they answer without a child, as for a table.
    if (auto on_the_way = steps_on_the_way(installed_at)) {
        struct stat own {
        };
        if (::fstat(held.get(), &own) == 0 && !may_have_access_acl(reopened.c_str())) {
            on_the_way->front() = own;
            std::optional<std::vector<gid_t>> known(groups);
            if (const auto by_bits = by_mode_bits(*on_the_way, user, known, [&] { return groups; }))
                return {*by_bits, ""};
        }
    }
    // The installed place's directories, then the candidate in its place:
    // the last step is the candidate's inode, reached without its own path.
    std::vector<std::string> steps = steps_down_to(installed_at);
    if (steps.size() >= kUnknownStep)
        return {Readable::NotKnown, ""};
    const auto walk = [&] {
        std::vector<std::string> through = steps;
        through.back() = reopened;
        return first_denying_step(through);
    };
    std::optional<int> step;
    if (::geteuid() != 0) {
        if (user.uid != ::geteuid())
            return {Readable::NotKnown, ""};
        step = walk();
    } else {
        step = exit_status_as(user, groups, kUnknownStep, walk);
    }
    if (!step)
        return {Readable::NotKnown, ""};
    ReadAnswer answer = answer_from_step(*step, steps);
    if (answer.readable == Readable::No && answer.denied_at == installed_at)
        answer.denied_at = candidate; // its own mode or ACL, not the place's
    return answer;
}

ReadAnswer read_answer_installed(const UserEntry &user, const std::vector<gid_t> &groups,
                                 const InstallMode &install, const std::string &installed_at)
{
    if (user.uid == 0)
        return {Readable::Yes, ""};
    ReadAnswer place = read_answer_as(user, groups, installed_at);
    if (place.readable == Readable::NotKnown ||
        (place.readable == Readable::No && place.denied_at != installed_at))
        return place;
    const bool member = user.primary_gid == install.group ||
                        std::find(groups.begin(), groups.end(), install.group) != groups.end();
    const mode_t bit = user.uid == install.owner ? S_IRUSR : member ? S_IRGRP : S_IROTH;
    if ((install.mode & bit) != 0)
        return {Readable::Yes, ""};
    return {Readable::No, installed_at};
}

} // namespace tervanauth::admin
