/*
 * Works out whether a login is remote from the SSH variables and logind's records. The process's
 * cgroup file yields a session id, the id names a record under the sessions directory, and the
 * record's answer is then weighed against the environment; the result can be put into words for a
 * report. The parsing helpers cut views over a caller's buffer and copy nothing, so a view is good
 * only while that buffer lives. Input that cannot be read, or is too long, ends as not known or no
 * session, not as a guess.
 */
#include "remote_login.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "ascii.h"
#include "bounded_text.h"
#include "file_descriptor.h"
#include "line_reader.h"

namespace tervanauth
{
namespace
{

// A cgroup file is a line per hierarchy; logind's records are a few hundred
// bytes. Anything longer is not what the kernel or logind writes.
constexpr std::size_t kLongestCgroupFile = std::size_t{16} * 1024;
constexpr std::size_t kLongestSessionFile = std::size_t{64} * 1024;

// Views are cut without substr: its range check throws, and the module links
// no C++ runtime library to throw with.
std::string_view head(std::string_view text, std::size_t length)
{
    // A length of npos, which find gives for no match, yields the whole text, so callers can cut
    // at a separator that may be absent.
    return {text.data(), length < text.size() ? length : text.size()};
}

std::string_view tail(std::string_view text, std::size_t from)
{
    return from < text.size() ? std::string_view(text.data() + from, text.size() - from)
                              : std::string_view();
}

std::size_t find(std::string_view text, char c, std::size_t from = 0)
{
    if (from >= text.size())
        return std::string_view::npos;
    const void *found = std::memchr(text.data() + from, c, text.size() - from);
    return found != nullptr
               ? static_cast<std::size_t>(static_cast<const char *>(found) - text.data())
               : std::string_view::npos;
}

bool is_session_id(std::string_view id)
{
    // The id becomes a file name in logind_session_remote, so a slash or dot must not pass.
    // logind_session copies it with no length check of its own and relies on this bound.
    if (id.empty() || id.size() > kLongestSessionId)
        return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

bool consume(std::string_view &text, std::string_view prefix)
{
    // The text changes only on a match, so after a failed call the next prefix can be tried on it.
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// The session id of a cgroup path as libsystemd's cg_path_get_session reads
// it: the slices skipped, the first unit "session-ID.scope". A process of the
// user's own service manager ("user@UID.service/...") is in none.
std::string_view session_of_path(std::string_view path)
{
    // From "/user.slice/user-1000.slice/session-3.scope" the two slices are passed over and the
    // third unit gives "3". A path of slices alone runs empty and gives no session.
    std::string_view unit;
    for (;;) {
        while (consume(path, "/")) {
        }
        if (path.empty())
            return {};
        unit = head(path, find(path, '/'));
        path = tail(path, unit.size());
        if (!unit.ends_with(".slice"))
            break;
    }
    constexpr std::string_view kScope = ".scope";
    // The prefix is already gone when the size is tested, so "session-.scope" is down to ".scope"
    // and is turned away for its empty id.
    if (!consume(unit, "session-") || unit.size() <= kScope.size() || !unit.ends_with(kScope))
        return {};
    const std::string_view id = head(unit, unit.size() - kScope.size());
    return is_session_id(id) ? id : std::string_view{};
}

// statfs's f_type for the file systems libsystemd tells apart.
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kCgroupMagic = 0x0027e0eb;
constexpr long kCgroup2Magic = 0x63677270;

bool lists_name_systemd(std::string_view controllers)
{
    while (!controllers.empty()) {
        const auto comma = find(controllers, ',');
        // Whole items are compared: "cpu,name=systemd" matches at its second item, "name=systemd2"
        // does not.
        if (head(controllers, comma) == "name=systemd")
            return true;
        if (comma == std::string_view::npos)
            break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

// Reads a small file whole into `buffer`; its length, or -1 when it cannot be
// read or does not fit.
ssize_t read_small(int fd, char *buffer, std::size_t size)
{
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer + length, size - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return static_cast<ssize_t>(length);
        length += static_cast<std::size_t>(got);
        // A full buffer counts as too long, so a file may hold at most size - 1 bytes. Without
        // this test the next read would ask for 0 bytes, get 0 and pass a cut file off as whole.
        if (length == size)
            return -1;
    }
}

// systemd's parse_boolean.
SessionRemote boolean_of(std::string_view value)
{
    // The equal size turns the prefix test into a whole-word match: "yes" is taken, "yesterday" is
    // not.
    const auto is = [&](std::string_view word) {
        return value.size() == word.size() && starts_with_ignoring_ascii_case(value, word);
    };
    if (is("1") || is("YES") || is("Y") || is("TRUE") || is("T") || is("ON"))
        return SessionRemote::Remote;
    if (is("0") || is("NO") || is("N") || is("FALSE") || is("F") || is("OFF"))
        return SessionRemote::Local;
    return SessionRemote::NotKnown;
}

} // namespace

CgroupMode system_cgroup_mode()
{
    const auto type_of = [&](const char *path) -> long {
        struct statfs status {
        };
        // A failed statfs gives -1, which equals none of the magic numbers, so an absent mount
        // just fails its comparison.
        return ::statfs(path, &status) == 0 ? static_cast<long>(status.f_type) : -1;
    };
    const long root = type_of("/sys/fs/cgroup/");
    if (root == kCgroup2Magic)
        return CgroupMode::Unified;
    if (root != kTmpfsMagic)
        return CgroupMode::NotKnown;
    // Tried before the systemd directory, because a hybrid system can have a version 1 mount
    // there, which alone would read as Legacy.
    if (type_of("/sys/fs/cgroup/unified/") == kCgroup2Magic)
        return CgroupMode::Hybrid;
    const long systemd = type_of("/sys/fs/cgroup/systemd/");
    if (systemd == kCgroup2Magic)
        return CgroupMode::Hybrid;
    return systemd == kCgroupMagic ? CgroupMode::Legacy : CgroupMode::NotKnown;
}

bool systemd_booted(const char *runtime_dir)
{
    // Opened only to see that it exists; a plain file or a symbolic link in its place counts as
    // not booted.
    const FileDescriptor directory(
        ::open(runtime_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    return static_cast<bool>(directory);
}

bool logind_session(SessionId &session, CgroupMode (*mode)(), const char *cgroup_file)
{
    // Cleared first, so a false return leaves an empty id and not the caller's old one.
    session[0] = '\0';
    const FileDescriptor file(::open(cgroup_file, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return false;
    char text[kLongestCgroupFile];
    const ssize_t length = read_small(file.get(), text, sizeof text);
    if (length <= 0)
        return false;
    std::string_view rest(text, static_cast<std::size_t>(length));
    std::string_view unified;
    std::string_view legacy;
    bool has_unified = false;
    bool has_legacy = false;
    while (!rest.empty()) {
        const auto newline = find(rest, '\n');
        const std::string_view line = head(rest, newline);
        rest = newline == std::string_view::npos ? std::string_view() : tail(rest, newline + 1);
        // Only the first two colons separate fields, since a path may hold colons itself:
        // "0::/a:b" gives hierarchy "0", no controllers and the path "/a:b".
        const auto first = find(line, ':');
        const auto second = first == std::string_view::npos ? first : find(line, ':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view hierarchy = head(line, first);
        const std::string_view controllers = head(tail(line, first + 1), second - first - 1);
        const std::string_view path = tail(line, second + 1);
        if (hierarchy == "0" && controllers.empty()) {
            has_unified = true;
            unified = session_of_path(path);
        } else if (lists_name_systemd(controllers)) {
            has_legacy = true;
            legacy = session_of_path(path);
        }
    }
    std::string_view id = has_unified ? unified : legacy;
    // The lines are in dispute only when both are present. One naming a session against one naming
    // none is a dispute too; an absent line is not, and then mode() is never called.
    if (has_unified && has_legacy && unified != legacy) {
        // The line libsystemd reads decides: the user may move itself within
        // its own name=systemd subtree, never out of its session on the other.
        switch (mode()) {
        case CgroupMode::Unified:
        case CgroupMode::Hybrid:
            id = unified;
            break;
        case CgroupMode::Legacy:
            id = legacy;
            break;
        case CgroupMode::NotKnown:
            // With the mode unknown neither line can be preferred, so no session is claimed.
            return false;
        }
    }
    if (id.empty())
        return false;
    // The view points into this call's own buffer, so the id has to be copied out.
    std::memcpy(session.data(), id.data(), id.size());
    session[id.size()] = '\0';
    return true;
}

SessionRemote logind_session_remote(const SessionId &session, const char *sessions_dir,
                                    SessionField *field)
{
    // Takes the field when the caller asks for none, so the code below can write through the
    // pointer untested.
    SessionField decided = SessionField::None;
    if (field == nullptr)
        field = &decided;
    *field = SessionField::None;
    char path[256];
    std::size_t length = 0;
    // The limits leave room for what follows: a slash and the NUL after the directory, the NUL
    // after the id. The length thus never passes 255.
    for (const char *c = sessions_dir; *c != '\0' && length < sizeof path - 2; ++c)
        path[length++] = *c;
    path[length++] = '/';
    for (const char *c = session.data(); *c != '\0' && length < sizeof path - 1; ++c)
        path[length++] = *c;
    path[length] = '\0';
    // O_NONBLOCK keeps a FIFO from holding up the open before the check for a regular file can
    // reject it.
    const FileDescriptor record(
        ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {
    };
    // Checked on the open descriptor and not on the path, so the file examined is the file read.
    if (!record || ::fstat(record.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != 0 || status.st_size > static_cast<off_t>(kLongestSessionFile))
        return SessionRemote::NotKnown;
    LineReader reader(record.get());
    SessionRemote remote = SessionRemote::NotKnown;
    bool sshd = false;
    bool remote_host = false;
    while (const auto line = reader.next()) {
        std::string_view text = *line;
        if (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        // The equals sign in each prefix keeps REMOTE and REMOTE_HOST apart in whichever order
        // they are tried. When a key is repeated, its last line counts.
        if (consume(text, "REMOTE="))
            remote = boolean_of(text);
        else if (consume(text, "REMOTE_HOST="))
            remote_host = !text.empty();
        else if (consume(text, "SERVICE="))
            sshd = text == "sshd";
    }
    // The unread part could have held a SERVICE or REMOTE_HOST line, so what was gathered is
    // dropped.
    if (reader.failed())
        return SessionRemote::NotKnown;
    // Either sign outweighs the REMOTE value: a record with REMOTE=0 and SERVICE=sshd is remote,
    // and Service is the field reported even if a host is given as well.
    if (sshd || remote_host) {
        *field = sshd ? SessionField::Service : SessionField::RemoteHost;
        return SessionRemote::Remote;
    }
    if (remote != SessionRemote::NotKnown)
        *field = SessionField::Remote;
    return remote;
}

LoginOrigin login_origin(bool secure_execution, SshVariables ssh, bool session_known,
                         const SessionId &session, SessionRemote session_remote,
                         bool logind_places_logins, SessionField session_field)
{
    LoginOrigin origin;
    const bool logind_knows = session_known && session_remote != SessionRemote::NotKnown;
    // Kept whichever signal decides below, so the session is still there when an SSH variable
    // wins.
    if (logind_knows) {
        origin.session = session;
        origin.field = session_field;
    }
    if (secure_execution && logind_knows) {
        origin.remote = session_remote == SessionRemote::Remote;
        origin.signal = LoginSignal::LogindSession;
        // logind says local but the environment says SSH. The origin is left unknown, which makes
        // run_access_decision consult both tables and take the stricter result, so the variable
        // can add the remote table but not replace the local one.
        if (!origin.remote && (ssh.client || ssh.connection)) {
            origin.unknown = true;
            origin.disputed_by = ssh.client ? LoginSignal::SshClient : LoginSignal::SshConnection;
        }
        return origin;
    }
    // logind places logins but has no answer for this caller. The SSH variables are not consulted,
    // and both tables count.
    if (secure_execution && logind_places_logins) {
        origin.unknown = true;
        origin.signal = LoginSignal::NoSession;
        return origin;
    }
    // Outside the cases above the variables come before logind: SSH_CLIENT set in a session
    // recorded as local gives remote.
    if (ssh.client) {
        origin.remote = true;
        origin.signal = LoginSignal::SshClient;
    } else if (ssh.connection) {
        origin.remote = true;
        origin.signal = LoginSignal::SshConnection;
    } else if (logind_knows) {
        origin.remote = session_remote == SessionRemote::Remote;
        origin.signal = LoginSignal::LogindSession;
    }
    return origin;
}

void describe_login(const LoginOrigin &origin, char *text, std::size_t size)
{
    BoundedText description(text, size);
    // Both unknown cases return before the remote flag is printed, as it settles nothing there. An
    // unknown origin with a logind signal is the dispute with an SSH variable.
    if (origin.unknown && origin.signal == LoginSignal::LogindSession) {
        description << "unknown: local session " << origin.session.data() << ", "
                    << (origin.disputed_by == LoginSignal::SshClient ? "SSH_CLIENT"
                                                                     : "SSH_CONNECTION")
                    << " set (both tables)";
        return;
    }
    if (origin.unknown) {
        description << "unknown: no logind session (both tables)";
        return;
    }
    description << (origin.remote ? "remote" : "local");
    switch (origin.signal) {
    case LoginSignal::SshClient:
        description << ": SSH_CLIENT";
        break;
    case LoginSignal::SshConnection:
        description << ": SSH_CONNECTION";
        break;
    case LoginSignal::LogindSession:
        description << ": session " << origin.session.data() << " (logind "
                    << (origin.field == SessionField::Service      ? "SERVICE"
                        : origin.field == SessionField::RemoteHost ? "REMOTE_HOST"
                                                                   : "REMOTE")
                    << ")";
        break;
    case LoginSignal::None:
    // login_origin sets NoSession only together with unknown, which has returned above. None adds
    // nothing, so the text stays a bare "remote" or "local".
    case LoginSignal::NoSession:
        break;
    }
}

} // namespace tervanauth
