/* The module's exported interface from C: the header compiles as C, and each
 * function it declares is called through the loaded module with the type the
 * header gives it. */
#include "pam_tervanauth.h"

#include <dlfcn.h>
#include <security/pam_appl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures;

static void expect(int condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

/* Answers every echoing prompt with the text `data` points to. */
static int answer_with(int count, const struct pam_message **messages,
                       struct pam_response **responses, void *data)
{
    struct pam_response *replies = calloc((size_t)count, sizeof *replies);
    if (replies == NULL)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            replies[i].resp = strdup((const char *)data);
    *responses = replies;
    return PAM_SUCCESS;
}

/* prompt_return through a PAM handle whose conversation answers `answer`. */
static int ask_answering(__typeof__(prompt_return) *ask, const char *answer, const char *confdir)
{
    const struct pam_conv conversation = {answer_with, (void *)answer};
    pam_handle_t *pamh = NULL;
    if (pam_start_confdir("c_header_test", "olga", &conversation, confdir, &pamh) != PAM_SUCCESS) {
        fprintf(stderr, "FAIL: pam_start_confdir\n");
        exit(1);
    }
    const int result = ask(pamh, NULL, "CAUTION", "host", "olga", "monitor");
    pam_end(pamh, PAM_SUCCESS);
    return result;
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
    /* Function pointers from dlsym through POSIX's idiom, which ISO C allows. */
    __typeof__(freeauthinfo) *free_row = NULL;
    __typeof__(construct_prompt) *compose = NULL;
    __typeof__(prompt_return) *ask = NULL;
    *(void **)&free_row = dlsym(module, "freeauthinfo");
    *(void **)&compose = dlsym(module, "construct_prompt");
    *(void **)&ask = dlsym(module, "prompt_return");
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

    expect(ask_answering(ask, "y", argv[2]) == PAM_SUCCESS, "prompt_return confirms on y");

    /* A decline ends the process: run it in a child and read how it ended. */
    int output[2];
    if (pipe(output) != 0) {
        fprintf(stderr, "FAIL: pipe\n");
        return 1;
    }
    fflush(NULL);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        (void)ask_answering(ask, "n", argv[2]);
        _exit(0); /* prompt_return returned */
    }
    close(output[1]);
    char said[64] = {0};
    size_t got = 0;
    ssize_t n;
    while (got < sizeof said - 1 && (n = read(output[0], said + got, sizeof said - 1 - got)) > 0)
        got += (size_t)n;
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    expect(WIFEXITED(status) && WEXITSTATUS(status) == 7, "prompt_return ends with status 7 on n");
    expect(strcmp(said, "Exiting.\n") == 0, "prompt_return says Exiting. on n");
    dlclose(module);
    if (failures == 0)
        printf("the C interface works from C\n");
    return failures == 0 ? 0 : 1;
}
