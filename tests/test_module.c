/* A PAM module for the service check's tests: every function a stack's
 * groups call, each returning PAM_IGNORE; built with AUTH_ONLY, only
 * pam_sm_authenticate and pam_sm_setcred, as an auth-only module is; built
 * with NEEDS_LIBRARY, its answer comes from a library of its own
 * (test_needed.c), found by its RUNPATH. */
#include <security/pam_modules.h>

#ifdef NEEDS_LIBRARY
int test_needed_answer(void);
#endif

PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
#ifdef NEEDS_LIBRARY
    return test_needed_answer();
#else
    return PAM_IGNORE;
#endif
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_IGNORE;
}

#ifndef AUTH_ONLY
PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_open_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_chauthtok(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_IGNORE;
}
#endif
