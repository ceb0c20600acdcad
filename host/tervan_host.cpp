// A small PAM application for the demo and the tests: runs one PAM call on a service read
// from a directory of its own (pam_start_confdir), answers prompts from a
// script, and prints what it was asked and what libpam returned.
//
//   tervan_host [--user NAME] [--answer TEXT]... [--call CALL] [--prog-name NAME]
//               CONFDIR SERVICE
//
// Each message the conversation receives is printed as "conv[STYLE]: TEXT" with
// newlines written as \n; then "result: CODE" and "elapsed_ms: MS". Once the
// scripted answers run out, the conversation fails.
#include <security/pam_appl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#ifdef TERVAN_HOST_EXPORTS_PROG_NAME
extern "C" {
char *prog_name = nullptr;
}
#endif

namespace
{

struct Script {
    std::deque<std::string> answers;
};

std::string escaped(const char *text)
{
    std::string out;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '\n')
            out += "\\n";
        else
            out += *c;
    }
    return out;
}

int scripted_conversation(int count, const pam_message **messages, pam_response **responses,
                          void *data)
{
    auto *script = static_cast<Script *>(data);
    auto *replies = static_cast<pam_response *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message *message = messages[i];
        std::printf("conv[%d]: %s\n", message->msg_style, escaped(message->msg).c_str());
        if (message->msg_style != PAM_PROMPT_ECHO_ON && message->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;
        if (script->answers.empty()) {
            for (int j = 0; j < i; ++j)
                std::free(replies[j].resp);
            std::free(replies);
            std::fflush(stdout);
            return PAM_CONV_ERR;
        }
        replies[i].resp = strdup(script->answers.front().c_str());
        script->answers.pop_front();
    }
    std::fflush(stdout);
    *responses = replies;
    return PAM_SUCCESS;
}

int run_call(pam_handle_t *pamh, const std::string &call)
{
    if (call == "authenticate")
        return pam_authenticate(pamh, 0);
    if (call == "setcred")
        return pam_setcred(pamh, PAM_ESTABLISH_CRED);
    if (call == "acct_mgmt")
        return pam_acct_mgmt(pamh, 0);
    if (call == "open_session")
        return pam_open_session(pamh, 0);
    if (call == "close_session")
        return pam_close_session(pamh, 0);
    if (call == "chauthtok")
        return pam_chauthtok(pamh, 0);
    std::fprintf(stderr, "tervan_host: unknown call %s\n", call.c_str());
    std::exit(64);
}

} // namespace

int main(int argc, char **argv)
{
    Script script;
    const char *user = nullptr;
    std::string call = "authenticate";
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string option = argv[i];
        if (option == "--user")
            user = argv[i + 1];
        else if (option == "--answer")
            script.answers.emplace_back(argv[i + 1]);
        else if (option == "--call")
            call = argv[i + 1];
#ifdef TERVAN_HOST_EXPORTS_PROG_NAME
        else if (option == "--prog-name")
            prog_name = argv[i + 1];
#endif
        else {
            std::fprintf(stderr, "tervan_host: unknown option %s\n", option.c_str());
            return 64;
        }
    }
    if (argc - i != 2) {
        std::fprintf(stderr, "usage: tervan_host [options] CONFDIR SERVICE\n");
        return 64;
    }

    const pam_conv conversation{scripted_conversation, &script};
    pam_handle_t *pamh = nullptr;
    int status = pam_start_confdir(argv[i + 1], user, &conversation, argv[i], &pamh);
    if (status != PAM_SUCCESS) {
        std::fprintf(stderr, "tervan_host: pam_start_confdir: %d\n", status);
        return 65;
    }
    const auto start = std::chrono::steady_clock::now();
    status = run_call(pamh, call);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("result: %d\nelapsed_ms: %lld\n", status,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    pam_end(pamh, status);
    return 0;
}
