#include "audit.h"

#include <syslog.h>

#include <security/pam_ext.h>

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
    const LogText user(decision.user());
    const LogText program(decision.program.data());
    const char *table = decision.table == nullptr ? "none"
                        : decision.remote_table   ? "remote"
                                                  : "local";
    if (reason != nullptr)
        pam_syslog(pamh_, LOG_NOTICE, "%s: user=%s program=%s table=%s reason=%s", event,
                   user.get(), program.get(), table, reason);
    else
        pam_syslog(pamh_, LOG_NOTICE, "%s: user=%s program=%s table=%s", event, user.get(),
                   program.get(), table);
}

} // namespace tervanauth
