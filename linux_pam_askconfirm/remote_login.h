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

// How libsystemd sees the machine's cgroups (cg_unified_cached): cgroup2 on
// /sys/fs/cgroup (unified), a tmpfs there with cgroup2 on its "unified" or
// "systemd" (hybrid), or with cgroup v1 on "systemd" (legacy).
enum class CgroupMode { Unified, Hybrid, Legacy, NotKnown };
CgroupMode system_cgroup_mode();

// The logind session of the calling process as sd_pid_get_session finds it:
// in its systemd cgroup (the "0::" line in unified and hybrid mode, the
// "name=systemd" line in legacy mode), the first unit after the slices must be
// "session-ID.scope". Where the two lines say the same the mode does not
// matter, and `mode` is asked only where they differ. False when there is no
// session, or on anything unexpected. `cgroup_file` is /proc/self/cgroup but
// for tests.
bool logind_session(SessionId &session, CgroupMode (*mode)() = system_cgroup_mode,
                    const char *cgroup_file = "/proc/self/cgroup");

// Whether systemd runs this machine, as sd_booted(3) tells it: then logind
// places every login in a session.
bool systemd_booted(const char *runtime_dir = "/run/systemd/system");

// The field of logind's record that decided where a session's login came
// from.
enum class SessionField { None, Remote, RemoteHost, Service };

// Whether logind's record of `session` (a regular root-owned file in
// `sessions_dir`, read with a bound) says the login came from elsewhere: a
// session whose service is sshd, or that names a remote host, is remote
// whatever its REMOTE= line says (pam_systemd writes REMOTE=0 for a peer on
// loopback, so an SSH login through "ssh localhost", a port forward or a
// tunnel would otherwise count as local); else the REMOTE= line decides.
// NotKnown on anything unexpected. `field`, when given, says which decided.
SessionRemote logind_session_remote(const SessionId &session,
                                    const char *sessions_dir = "/run/systemd/sessions",
                                    SessionField *field = nullptr);

enum class LoginSignal { None, SshClient, SshConnection, LogindSession, NoSession };

struct LoginOrigin {
    bool remote = false;
    // NoSession: a secure-execution caller that logind does not place, on a
    // machine where it places every login. Where it is is not known: the
    // decision takes the stricter verdict of the two tables.
    // Also unknown: a secure-execution caller whose logind session is local
    // while its environment names an SSH connection (`disputed_by`).
    bool unknown = false;
    LoginSignal signal = LoginSignal::None;      // the signal that decided
    LoginSignal disputed_by = LoginSignal::None; // SshClient or SshConnection
    SessionId session{};                         // for LogindSession
    SessionField field = SessionField::None;     // for LogindSession: the record's field
};

// What the environment says: whether SSH_CLIENT and SSH_CONNECTION are set.
struct SshVariables {
    bool client = false;
    bool connection = false;
};

// In an ordinary host a login is remote when any signal says so. In
// secure-execution mode the caller owns the environment: when logind
// records the session as remote, it is; when logind records it as local and
// the environment names an SSH connection (a console tmux server attached
// to over SSH), where it is is not known, so that the caller gains nothing
// by setting the variable and an SSH user gets the remote table's limits;
// when logind does not place the caller on a machine that systemd runs
// (`logind_places_logins`), nothing the caller can set decides (unknown);
// without logind the environment does.
LoginOrigin login_origin(bool secure_execution, SshVariables ssh, bool session_known,
                         const SessionId &session, SessionRemote session_remote,
                         bool logind_places_logins = false,
                         SessionField session_field = SessionField::Remote);

// "remote: SSH_CLIENT", "remote: SSH_CONNECTION", "remote: session 7 (logind
// SERVICE)", "remote: session 7 (logind REMOTE_HOST)", "local: session 7
// (logind REMOTE)", "local", "unknown: no logind session (both tables)", or
// "unknown: local session 7, SSH_CONNECTION set (both tables)",
// into `text`.
void describe_login(const LoginOrigin &origin, char *text, std::size_t size);

} // namespace tervanauth

#endif
