/* Preloaded into the tool: chosen calls on the files of one directory fail,
 * as a failing disk or file system makes them.
 *
 *   TERVAN_FAIL_CALLS=NAME,...  the calls that fail with EIO: any of
 *                               fgetxattr, fsetxattr, fchmod and fsync
 *   TERVAN_FAIL_UNDER=DIR       only on files whose path begins with DIR/
 *
 * Everything else passes through to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fd_path.h"

static int fails(const char *call, int fd)
{
    const char *calls = getenv("TERVAN_FAIL_CALLS");
    const char *under = getenv("TERVAN_FAIL_UNDER");
    if (calls == NULL || under == NULL)
        return 0;
    const size_t length = strlen(call);
    int named = 0;
    for (const char *at = calls; (at = strstr(at, call)) != NULL; at += length)
        if ((at == calls || at[-1] == ',') && (at[length] == '\0' || at[length] == ','))
            named = 1;
    if (!named)
        return 0;
    char target[4096];
    if (!fd_path(fd, target, sizeof target))
        return 0;
    const size_t prefix = strlen(under);
    return strncmp(target, under, prefix) == 0 && target[prefix] == '/';
}

#define NEXT(name) dlsym(RTLD_NEXT, name)

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    ssize_t (*next)(int, const char *, void *, size_t);
    *(void **)&next = NEXT("fgetxattr"); /* POSIX's idiom for dlsym */
    if (fails("fgetxattr", fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, name, value, size);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    int (*next)(int, const char *, const void *, size_t, int);
    *(void **)&next = NEXT("fsetxattr");
    if (fails("fsetxattr", fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, name, value, size, flags);
}

int fchmod(int fd, mode_t mode)
{
    int (*next)(int, mode_t);
    *(void **)&next = NEXT("fchmod");
    if (fails("fchmod", fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, mode);
}

int fsync(int fd)
{
    int (*next)(int);
    *(void **)&next = NEXT("fsync");
    if (fails("fsync", fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}
