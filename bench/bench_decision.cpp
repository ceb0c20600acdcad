// Runs COUNT full transactions (pam_start, authenticate, pam_end) on one
// service, for instruction counts under callgrind:
//
//   bench_decision CONFDIR SERVICE USER COUNT
//
// callgrind --toggle-collect=run_transactions counts only the transactions.
#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>

namespace
{

int no_conversation(int, const pam_message **, pam_response **, void *)
{
    return PAM_CONV_ERR;
}

__attribute__((noinline)) int run_transactions(const char *confdir, const char *service,
                                               const char *user, int count)
{
    int granted = 0;
    const pam_conv conversation{no_conversation, nullptr};
    for (int i = 0; i < count; ++i) {
        pam_handle_t *pamh = nullptr;
        if (pam_start_confdir(service, user, &conversation, confdir, &pamh) != PAM_SUCCESS)
            return -1;
        const int result = pam_authenticate(pamh, 0);
        granted += result == PAM_SUCCESS ? 1 : 0;
        pam_end(pamh, result);
    }
    return granted;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_decision CONFDIR SERVICE USER COUNT\n");
        return 64;
    }
    // The name service loads its files on the first lookup: not part of a
    // transaction's cost.
    (void)getpwnam(argv[3]);
    (void)getgrnam("root");
    const int count = std::atoi(argv[4]);
    const int granted = run_transactions(argv[1], argv[2], argv[3], count);
    std::printf("%s: %d of %d granted\n", argv[2], granted, count);
    return granted == count ? 0 : 1;
}
