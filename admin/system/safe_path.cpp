/*
 * Walks a path from the root one component at a time, following symbolic links by hand, and
 * returns the first problem met. Components still to visit wait in a queue; the directories
 * already entered form a stack of names, open descriptors and statuses. Each entry is examined
 * relative to the descriptor on top of that stack, so a renamed parent does not redirect the walk.
 * A link's target goes to the front of the queue, and an absolute one also resets the stack to the
 * root.
 */
#include "system/safe_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_descriptor.h"
#include "io/quoting.h"
#include "io/tool_output.h"

namespace tervanauth::admin
{
namespace
{

// As the kernel's own limit on links followed in one lookup.
constexpr int kMostLinks = 40;

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and a leading slash leaves no trace:
// the caller must test for an absolute path itself.
void split_into(const std::string &path, std::deque<std::string> &components, bool at_front)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // The parts are gathered first and inserted as one block, because pushing them singly to the
    // front would reverse them.
    if (at_front)
        components.insert(components.begin(), parts.begin(), parts.end());
    else
        components.insert(components.end(), parts.begin(), parts.end());
}

std::string joined(const std::vector<std::string> &names)
{
    std::string path;
    for (const auto &name : names)
        path += "/" + name;
    return path.empty() ? "/" : path;
}

bool trusted_owner(uid_t uid, uid_t owner)
{
    return uid == 0 || uid == owner;
}

// A directory others cannot change: a trusted owner, no group or other
// write, unless it is sticky (then each entry below is judged on its own).
std::optional<PathProblem> judge_directory(const std::string &name, const struct stat &status,
                                           uid_t owner)
{
    if (!trusted_owner(status.st_uid, owner))
        return PathProblem{name,
                           "directory " + in_quotes(name) + " is owned by uid " +
                               std::to_string(status.st_uid) +
                               ", not root: its owner can replace what is below it",
                           "directory-owner"};
    // The sticky bit excuses the write bits but not the owner: mode 1777 passes here, while 0775
    // is reported for its group and 0777 for others.
    const bool sticky = (status.st_mode & S_ISVTX) != 0;
    if (!sticky && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return PathProblem{name,
                           "directory " + in_quotes(name) + " is writable by " +
                               ((status.st_mode & S_IWOTH) != 0 ? "others" : "its group") +
                               " (mode " + mode_text(status.st_mode) +
                               "): they can replace what is below it",
                           "directory-writable"};
    return std::nullopt;
}

} // namespace

// Between steps `opened` and `statuses` hold one element more than `names`, the root's, so their
// last elements describe the directory the walk stands in. Every push and pop must keep the three
// in step.
std::optional<PathProblem> unsafe_directory(const std::string &path, uid_t owner)
{
    std::deque<std::string> pending;
    split_into(path, pending, false);
    std::vector<std::string> names;     // the directories reached, below /
    std::vector<FileDescriptor> opened; // one per entry of `names`, and / first
    std::vector<struct stat> statuses;
    // Used for the start and for each absolute link. It leaves `pending` alone, since that already
    // holds what remains to be walked from the root.
    const auto restart_at_root = [&]() -> std::optional<PathProblem> {
        names.clear();
        opened.clear();
        statuses.clear();
        // O_PATH gives a handle for fstat and the *at calls without needing read permission on the
        // directory.
        opened.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat root {
        };
        if (!opened.back() || ::fstat(opened.back().get(), &root) != 0)
            return PathProblem{"/", "/ cannot be examined: " + std::string(std::strerror(errno)),
                               "path-unreadable"};
        statuses.push_back(root);
        return judge_directory("/", root, owner);
    };
    if (auto problem = restart_at_root())
        return problem;

    // Counts over the whole walk and is not reset at the root, so links that point at each other
    // end with an error instead of looping.
    int links = 0;
    while (!pending.empty()) {
        const std::string component = pending.front();
        pending.pop_front();
        if (component == ".")
            continue;
        // Links are already resolved when this is reached, so popping gives the real parent, as
        // the kernel would; at the root ".." stays there.
        if (component == "..") {
            if (!names.empty()) {
                names.pop_back();
                opened.pop_back();
                statuses.pop_back();
            }
            continue;
        }
        // Taken before a link's target is queued: a final link does not end the walk, its target's
        // components do.
        const bool last = pending.empty();
        const std::string here = joined(names);
        const int directory = opened.back().get();
        struct stat entry {
        };
        // Without AT_SYMLINK_NOFOLLOW the link's target would be examined, and the directories the
        // link passes through would go unjudged.
        if (::fstatat(directory, component.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return std::nullopt; // judged as far as it exists
            return PathProblem{here,
                               in_quotes(joined(names) + (names.empty() ? "" : "/") + component) +
                                   " cannot be examined: " + std::strerror(errno),
                               "path-unreadable"};
        }
        // In a sticky world-writable directory only the entry's owner (and
        // root) can replace it.
        const struct stat &parent = statuses.back();
        // This comes before the link and last-component cases, so it covers links and the final
        // file too, not just directories.
        if ((parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
            !trusted_owner(entry.st_uid, owner))
            return PathProblem{here,
                               in_quotes(component) + " in the shared directory " +
                                   in_quotes(here) + " belongs to uid " +
                                   std::to_string(entry.st_uid) +
                                   ", not root: its owner can replace it",
                               "directory-owner"};
        if (S_ISLNK(entry.st_mode)) {
            if (++links > kMostLinks)
                return PathProblem{here, "too many symbolic links on the way to " + in_quotes(path),
                                   "path-unreadable"};
            // readlinkat adds no terminating NUL, so the string below is built from the returned
            // length.
            std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
            const ssize_t length =
                ::readlinkat(directory, component.c_str(), target.data(), target.size() - 1);
            if (length < 0)
                return PathProblem{here, "cannot read the link " + in_quotes(component),
                                   "path-unreadable"};
            const std::string destination(target.data(), static_cast<std::size_t>(length));
            // The link itself is not entered, so a relative target continues from the directory
            // holding it: in /srv/a, a link to "../b" with "c" still pending leaves "..", "b",
            // "c", which leads to /srv/b/c.
            split_into(destination, pending, true);
            if (destination.front() == '/')
                if (auto problem = restart_at_root())
                    return problem;
            continue;
        }
        if (last || !S_ISDIR(entry.st_mode))
            return std::nullopt; // the file itself is judged by its own checks
        // Pushed before judging so that the problem names this directory rather than its parent.
        names.push_back(component);
        if (auto problem = judge_directory(joined(names), entry, owner))
            return problem;
        // The entry was examined by name and is now opened by name, two separate lookups. Equal
        // inode and device numbers show that both met the same directory; otherwise the walk would
        // go on below one that was never judged.
        opened.emplace_back(
            ::openat(directory, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat now {
        };
        if (!opened.back() || ::fstat(opened.back().get(), &now) != 0 ||
            now.st_ino != entry.st_ino || now.st_dev != entry.st_dev)
            return PathProblem{joined(names), in_quotes(joined(names)) + " changed while examined",
                               "path-unreadable"};
        // Kept for the next component, whose sticky-directory test reads its parent's mode from
        // here.
        statuses.push_back(now);
    }
    return std::nullopt;
}

} // namespace tervanauth::admin
