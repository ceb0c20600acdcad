/* The module's exported interface from C: the header compiles as C, and each
 * function it declares is called through the loaded module with the type the
 * header gives it. */
#include "pam_tervanauth.h"

#include <dlfcn.h>
#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void expect(int condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

static int answer_yes(int count, const struct pam_message **messages,
                      struct pam_response **responses, void *data)
{
    (void)data;
    struct pam_response *replies = calloc((size_t)count, sizeof *replies);
    if (replies == NULL)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            replies[i].resp = strdup("y");
    *responses = replies;
    return PAM_SUCCESS;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: c_header_test MODULE CONFDIR\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "FAIL: %s\n", dlerror());
        return 1;
    }
    __typeof__(freeauthinfo) *free_row = (__typeof__(freeauthinfo) *)dlsym(module, "freeauthinfo");
    __typeof__(construct_prompt) *compose =
        (__typeof__(construct_prompt) *)dlsym(module, "construct_prompt");
    __typeof__(prompt_return) *ask = (__typeof__(prompt_return) *)dlsym(module, "prompt_return");
    char **name = (char **)dlsym(module, "prog_name");
    if (free_row == NULL || compose == NULL || ask == NULL || name == NULL) {
        fprintf(stderr, "FAIL: an exported symbol is missing\n");
        return 1;
    }

    AUTHINFO row = {strdup("engineers"), strdup("operators")};
    free_row(&row);
    expect(row.promptgroups == NULL && row.nopromptgroups == NULL, "freeauthinfo nulls both");
    free_row(&row);

    char question[32];
    compose(question, "CAUTION", (int)sizeof question, "host", "olga", "monitor");
    expect(strcmp(question, "olga@host: Attempting to run mo") == 0,
           "construct_prompt cuts to maxlen - 1");

    expect(*name == NULL, "the module's own prog_name is null");

    const struct pam_conv conversation = {answer_yes, NULL};
    pam_handle_t *pamh = NULL;
    if (pam_start_confdir("c_header_test", "olga", &conversation, argv[2], &pamh) != PAM_SUCCESS) {
        fprintf(stderr, "FAIL: pam_start_confdir\n");
        return 1;
    }
    expect(ask(pamh, NULL, "CAUTION", "host", "olga", "monitor") == PAM_SUCCESS,
           "prompt_return confirms on y");
    pam_end(pamh, PAM_SUCCESS);
    dlclose(module);
    if (failures == 0)
        printf("the C interface works from C\n");
    return failures == 0 ? 0 : 1;
}
