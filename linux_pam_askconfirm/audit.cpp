#include "audit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include "decision.h"
#include "file_descriptor.h"

namespace tervanauth
{
namespace
{

constexpr char kOwnTag[] = "pam_tervanauth";
constexpr char kSystemLog[] = "/dev/log";

// A socket connected to the system log of `type`, or none. `type` may hold
// SOCK_NONBLOCK.
FileDescriptor connect_system_log(int type)
{
    FileDescriptor socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!socket)
        return socket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, kSystemLog, sizeof kSystemLog);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return FileDescriptor();
    return socket;
}

// Sends `message` to the system log as syslog(3) frames a record, under the
// module's own tag, but without its time: "<PRI>TAG[PID]: MESSAGE". A setuid
// host that never called openlog would log under its argv[0], which the
// caller writes: a newline there would start a forged record. The time
// syslog(3) writes is the local time of the caller's TZ, which could date
// the record hours off; without one, the system log stamps the record as it
// receives it, by its own clock and the machine's zone (RFC 3164 has the
// receiver add a time a record lacks). A record that cannot be sent is
// dropped, as syslog(3) drops it when there is no system log; without
// `may_wait`, also when the system log cannot take it at once.
void send_under_own_tag(int priority, const char *message, bool may_wait)
{
    std::array<char, 2560> record{};
    const int length = std::snprintf(record.data(), record.size(), "<%d>%s[%d]: %s", priority,
                                     kOwnTag, static_cast<int>(::getpid()), message);
    if (length < 0)
        return;
    const std::size_t size = std::min(static_cast<std::size_t>(length), record.size() - 1);
    // A datagram socket, as syslog daemons and journald listen on; a stream
    // socket (syslog-ng's unix-stream) takes the record with its NUL as end.
    const int nonblocking = may_wait ? 0 : SOCK_NONBLOCK;
    if (const FileDescriptor datagram = connect_system_log(SOCK_DGRAM | nonblocking)) {
        (void)::send(datagram.get(), record.data(), size, MSG_NOSIGNAL);
        return;
    }
    if (errno != EPROTOTYPE)
        return;
    if (const FileDescriptor stream = connect_system_log(SOCK_STREAM | nonblocking))
        (void)::send(stream.get(), record.data(), size + 1, MSG_NOSIGNAL);
}

} // namespace

LogText::LogText(const char *text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t out = 0;
    for (const char *c = text != nullptr ? text : "?"; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        const bool plain = byte > 0x20 && byte < 0x7f && byte != '\\';
        if (out + (plain ? 1 : 4) >= sizeof text_)
            break;
        if (plain) {
            text_[out++] = *c;
        } else {
            text_[out++] = '\\';
            text_[out++] = 'x';
            text_[out++] = kHex[byte >> 4];
            text_[out++] = kHex[byte & 0xf];
        }
    }
    text_[out] = '\0';
}

void AuditTrail::record(const char *event, const Decision &decision, const char *reason,
                        bool may_wait) const
{
    if (!enabled_)
        return;
    const char *named = decision.user();
    if (named == nullptr) {
        // The user libpam already holds, if any: asking pam_get_user here
        // could prompt for one.
        const void *item = nullptr;
        if (pam_get_item(pamh_, PAM_USER, &item) == PAM_SUCCESS)
            named = static_cast<const char *>(item);
    }
    const LogText user(named);
    const LogText program(decision.program.data());
    const LogText file(decision.table);
    const char *table = decision.table == nullptr ? "none"
                        : decision.remote_table   ? "remote"
                                                  : "local";
    const char *where = login_.unknown ? "unknown" : login_.remote ? "remote" : "local";
    const char *signal = login_.signal == LoginSignal::SshClient       ? ":SSH_CLIENT"
                         : login_.signal == LoginSignal::SshConnection ? ":SSH_CONNECTION"
                         : login_.signal == LoginSignal::LogindSession ? ":logind-session-"
                         : login_.signal == LoginSignal::NoSession     ? ":no-logind-session"
                                                                       : "";
    const char *session = login_.signal == LoginSignal::LogindSession ? login_.session.data() : "";
    const char *disputed = login_.disputed_by == LoginSignal::SshClient       ? ":SSH_CLIENT"
                           : login_.disputed_by == LoginSignal::SshConnection ? ":SSH_CONNECTION"
                                                                              : "";
    static constexpr char kRecordFormat[] =
        "%s: user=%s program=%s table=%s%s%s%s%s login=%s%s%s%s";
    const char *file_key = decision.table != nullptr ? " file=" : "";
    const char *file_text = decision.table != nullptr ? file.get() : "";
    const char *reason_key = reason != nullptr ? " reason=" : "";
    const char *reason_value = reason != nullptr ? reason : "";
    if (!own_tag_ && may_wait) {
        pam_syslog(pamh_, LOG_NOTICE, kRecordFormat, event, user.get(), program.get(), table,
                   file_key, file_text, reason_key, reason_value, where, signal, session, disputed);
        return;
    }
    // The prefix libpam's pam_syslog writes, with the service the host named.
    const void *service_item = nullptr;
    const bool has_service = pam_get_item(pamh_, PAM_SERVICE, &service_item) == PAM_SUCCESS;
    const LogText service(has_service ? static_cast<const char *>(service_item) : nullptr);
    std::array<char, 2048> body{};
    const int prefix =
        std::snprintf(body.data(), body.size(), "%s(%s:%s): ", kOwnTag, service.get(), choice_);
    if (prefix < 0 || static_cast<std::size_t>(prefix) >= body.size())
        return;
    const auto rest = static_cast<std::size_t>(prefix);
    if (std::snprintf(body.data() + rest, body.size() - rest, kRecordFormat, event, user.get(),
                      program.get(), table, file_key, file_text, reason_key, reason_value, where,
                      signal, session, disputed) >= 0)
        send_under_own_tag(LOG_AUTHPRIV | LOG_NOTICE, body.data(), may_wait);
}

} // namespace tervanauth
