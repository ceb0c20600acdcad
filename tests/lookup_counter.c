/* Preloaded into a test host before nss_wrapper: counts the user and group
 * lookups that reach the name service and writes them to standard error at
 * exit, as "lookups: getpwnam_r N getgrnam_r N getgrgid_r N getgrouplist N". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

static int users, by_name, by_id, lists;

/* POSIX's idiom for dlsym, as a function pointer. */
#define CALL_NEXT(name, ...)                                                                   \
    do {                                                                                       \
        static __typeof__(&name) next;                                                         \
        if (next == NULL)                                                                      \
            *(void **)&next = dlsym(RTLD_NEXT, #name);                                         \
        return next(__VA_ARGS__);                                                              \
    } while (0)

int getpwnam_r(const char *name, struct passwd *entry, char *buffer, size_t size,
               struct passwd **result)
{
    ++users;
    CALL_NEXT(getpwnam_r, name, entry, buffer, size, result);
}

int getgrnam_r(const char *name, struct group *entry, char *buffer, size_t size,
               struct group **result)
{
    ++by_name;
    CALL_NEXT(getgrnam_r, name, entry, buffer, size, result);
}

int getgrgid_r(gid_t gid, struct group *entry, char *buffer, size_t size, struct group **result)
{
    ++by_id;
    CALL_NEXT(getgrgid_r, gid, entry, buffer, size, result);
}

int getgrouplist(const char *user, gid_t group, gid_t *groups, int *count)
{
    ++lists;
    CALL_NEXT(getgrouplist, user, group, groups, count);
}

__attribute__((destructor)) static void report(void)
{
    char line[128];
    const int length = snprintf(line, sizeof line,
                                "lookups: getpwnam_r %d getgrnam_r %d getgrgid_r %d getgrouplist %d\n",
                                users, by_name, by_id, lists);
    if (length > 0)
        (void)!write(STDERR_FILENO, line, (size_t)length);
}
