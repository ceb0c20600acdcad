// The audit trail asked for by the module argument "audit": one authpriv
// record for each caution confirmed or declined and each refusal. A grant at
// once writes none, and the answer's text is never written.
#ifndef TERVANAUTH_AUDIT_H
#define TERVANAUTH_AUDIT_H

#include <cstddef>

#include "remote_login.h"

struct pam_handle;

namespace tervanauth
{

struct Decision;

// Text from the user's side (a user or program name) made safe for one
// syslog line: control bytes, spaces, backslashes and non-ASCII bytes as \xNN,
// cut to fit.
class LogText
{
  public:
    explicit LogText(const char *text);
    const char *get() const { return text_; }

  private:
    char text_[512];
};

class AuditTrail
{
  public:
    // `own_tag`: the record goes to the system log under the tag
    // "pam_tervanauth", not the host's (in secure-execution mode the host's
    // default tag is argv[0], which the caller writes). `choice` names the
    // PAM call ("auth", "account", "session", "chauthtok") in the prefix
    // "pam_tervanauth(SERVICE:CHOICE): " that libpam would write.
    AuditTrail(pam_handle *pamh, bool enabled, const LoginOrigin &login, bool own_tag,
               const char *choice)
        : pamh_(pamh), enabled_(enabled), own_tag_(own_tag), choice_(choice), login_(login)
    {
    }

    // "EVENT: user=U program=P table=local|remote|none[ file=PATH][ reason=R] login=L".
    // U is the user the decision was made for, else the user libpam holds
    // (asked without a prompt), else "?". L is "local", "remote:SSH_CLIENT",
    // "remote:SSH_CONNECTION" or "remote:logind-session-ID" (or
    // "local:logind-session-ID", or "unknown:logind-session-ID:SSH_CLIENT"
    // where the environment disputes a local session). Without `may_wait` the record goes under
    // the module's own tag, and only if the system log takes it at once:
    // syslog(3) would wait for a log that does not read.
    void record(const char *event, const Decision &decision, const char *reason = nullptr,
                bool may_wait = true) const;

  private:
    pam_handle *pamh_;
    bool enabled_;
    bool own_tag_;
    const char *choice_;
    const LoginOrigin &login_;
};

} // namespace tervanauth

#endif
