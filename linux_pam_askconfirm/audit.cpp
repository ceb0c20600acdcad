#include "audit.h"

#include <syslog.h>

#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include "decision.h"

namespace tervanauth
{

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

void AuditTrail::record(const char *event, const Decision &decision, const char *reason) const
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
    pam_syslog(pamh_, LOG_NOTICE, "%s: user=%s program=%s table=%s%s%s%s%s login=%s%s%s", event,
               user.get(), program.get(), table, decision.table != nullptr ? " file=" : "",
               decision.table != nullptr ? file.get() : "", reason != nullptr ? " reason=" : "",
               reason != nullptr ? reason : "", where, signal, session);
}

} // namespace tervanauth
