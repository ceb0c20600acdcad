// A host that asks the module about many users in one process, for the
// comparison of the two membership paths: for each user and each service,
// one transaction, and a line "USER SERVICE VERDICT". The caution is
// confirmed, so that the process lives on; a question asked is "caution".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <security/pam_appl.h>

extern "C" {
// The program the module names: the row the tests write is for "app".
char app_name[] = "app";
__attribute__((visibility("default"))) char *prog_name = app_name;
}

namespace
{

int confirm(int count, const pam_message **messages, pam_response **responses, void *data)
{
    auto *asked = static_cast<bool *>(data);
    auto *replies = static_cast<pam_response *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            *asked = true;
            replies[i].resp = strdup("Y");
        }
    *responses = replies;
    return PAM_SUCCESS;
}

const char *verdict(const char *confdir, const char *service, const char *user)
{
    bool asked = false;
    const pam_conv conversation{confirm, &asked};
    pam_handle_t *pamh = nullptr;
    if (pam_start_confdir(service, user, &conversation, confdir, &pamh) != PAM_SUCCESS)
        return "no-transaction";
    const int result = pam_authenticate(pamh, 0);
    pam_end(pamh, result);
    if (result != PAM_SUCCESS)
        return "refused";
    return asked ? "caution" : "granted";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: membership_host CONFDIR SERVICE... -- USER...\n");
        return 2;
    }
    std::vector<const char *> services;
    int i = 2;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        services.push_back(argv[i]);
    for (++i; i < argc; ++i)
        for (const char *service : services)
            std::printf("%s %s %s\n", argv[i], service, verdict(argv[1], service, argv[i]));
    return 0;
}
