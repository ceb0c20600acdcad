// Whether this process runs in a remote login, and which signal says so:
// the SSH variables of the environment, and logind's record of the session
// the process belongs to, read as libsystemd's sd-login reads it.
#ifndef TERVANAUTH_REMOTE_LOGIN_H
#define TERVANAUTH_REMOTE_LOGIN_H

#include <array>
#include <cstddef>

namespace tervanauth
{

// A logind session id: letters and digits.
inline constexpr std::size_t kLongestSessionId = 31;
using SessionId = std::array<char, kLongestSessionId + 1>;

enum class SessionRemote { NotKnown, Remote, Local };

// The logind session of the calling process: the "session-ID.scope" under
// "/user.slice/user-UID.slice/" in its systemd cgroup (the "0::" line of a
// unified or hybrid hierarchy, the "name=systemd" line of a legacy one).
// False when there is none, when the two lines disagree, or on anything
// unexpected. `cgroup_file` is /proc/self/cgroup but for tests.
bool logind_session(SessionId &session, const char *cgroup_file = "/proc/self/cgroup");

// The REMOTE= line of logind's record of `session`, a regular root-owned
// file in `sessions_dir` read with a bound; NotKnown on anything unexpected.
SessionRemote logind_session_remote(const SessionId &session,
                                    const char *sessions_dir = "/run/systemd/sessions");

enum class LoginSignal { None, SshClient, SshConnection, LogindSession };

struct LoginOrigin {
    bool remote = false;
    LoginSignal signal = LoginSignal::None; // the signal that decided
    SessionId session{};                    // for LogindSession
};

// What the environment says: whether SSH_CLIENT and SSH_CONNECTION are set.
struct SshVariables {
    bool client = false;
    bool connection = false;
};

// In an ordinary host a login is remote when any signal says so. In
// secure-execution mode the caller owns the environment: when logind knows
// the session, its record alone decides; otherwise the environment does.
LoginOrigin login_origin(bool secure_execution, SshVariables ssh, bool session_known,
                         const SessionId &session, SessionRemote session_remote);

// "remote: SSH_CLIENT", "remote: SSH_CONNECTION", "remote: session 7 (logind)",
// "local: session 7 (logind)" or "local", into `text`.
void describe_login(const LoginOrigin &origin, char *text, std::size_t size);

} // namespace tervanauth

#endif
