/* The C interface pam_tervanauth exports besides its PAM entry points. It is
 * plain C, so C hosts and tools can include it; it needs no libpam header. */
#ifndef TERVANAUTH_PAM_TERVANAUTH_H
#define TERVANAUTH_PAM_TERVANAUTH_H

#ifdef __cplusplus
extern "C" {
#endif

struct pam_handle; /* libpam's pam_handle_t */

/* One table row's two group lists. Each is a heap string released with
 * free(), or null when the row has no such field. The record itself lives in
 * the caller's storage. */
typedef struct AUTHINFO {
    char *promptgroups;   /* granted access but prompted first */
    char *nopromptgroups; /* granted access without prompt */
} AUTHINFO;

/* Releases both lists and nulls them, so a second call (or a record that was
 * never filled) is harmless. */
void freeauthinfo(AUTHINFO *authinfo);

/* Writes "USER@HOST: Attempting to run COMMAND.  SOURCE" into `dest`, cut to
 * `maxlen` - 1 characters and NUL-terminated. */
void construct_prompt(char *dest, const char *source, int maxlen, const char *hostname,
                      const char *username, const char *command);

/* Asks the caution through the application's conversation. Returns
 * PAM_SUCCESS when the answer begins with Y or y; any other answer, or a
 * failed conversation, ends the process with status 7 after "Exiting." on
 * standard output. `resp` is only a slot for the answer: its value on entry is
 * not read. Returns PAM_AUTH_ERR, without asking, when there is no memory for
 * the question. */
int prompt_return(struct pam_handle *pamh, char *resp, const char *source, const char *hostname,
                  const char *username, const char *command);

/* A host names its program by defining and exporting this, as a pointer to a
 * NUL-terminated string (a `char *`, not an array). The module's own
 * definition is null; the dynamic linker binds the module's reference to the
 * host's definition because the executable comes first in symbol lookup. */
extern char *prog_name;

#ifdef __cplusplus
}
#endif

#endif
