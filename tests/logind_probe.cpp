// What libsystemd's sd-login and the module each make of this process's
// logind session, one line each, so that a test can compare them on the same
// staged session: the module's rule (sshd's sessions and those that name a
// remote host are remote, else REMOTE= decides) applied to the fields as
// libsystemd reads them, and the module's own reading.
//   libsystemd: SESSION|none remote|local|unknown|-
//   module: SESSION|none remote|local|unknown|-
#include <systemd/sd-login.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remote_login.h"

int main()
{
    char *session = nullptr;
    const int found = sd_pid_get_session(0, &session);
    int remote = found >= 0 ? sd_session_is_remote(session) : -1;
    if (found >= 0) {
        char *service = nullptr;
        char *host = nullptr;
        if (sd_session_get_service(session, &service) >= 0 && std::strcmp(service, "sshd") == 0)
            remote = 1;
        if (sd_session_get_remote_host(session, &host) >= 0 && host != nullptr && *host != '\0')
            remote = 1;
        std::free(service);
        std::free(host);
    }
    std::printf("libsystemd: %s %s\n", found >= 0 ? session : "none",
                found < 0     ? "-"
                : remote > 0  ? "remote"
                : remote == 0 ? "local"
                              : "unknown");
    std::free(session);

    tervanauth::SessionId id{};
    const bool known = tervanauth::logind_session(id);
    const auto answer =
        known ? tervanauth::logind_session_remote(id) : tervanauth::SessionRemote::NotKnown;
    std::printf("module: %s %s\n", known ? id.data() : "none",
                !known                                        ? "-"
                : answer == tervanauth::SessionRemote::Remote ? "remote"
                : answer == tervanauth::SessionRemote::Local  ? "local"
                                                              : "unknown");
    return 0;
}
