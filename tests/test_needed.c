/* A library the service check's test module needs, so that a test can stage
 * a module whose library is missing. Its answer is a refusal, as a gate's. */
#include <security/_pam_types.h>

int test_needed_answer(void)
{
    return PAM_AUTH_ERR;
}
