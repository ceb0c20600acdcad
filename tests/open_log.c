/* Preloaded into a test host: writes the path of every open(2) the process
 * makes to standard error, as "open: PATH", as it makes it. */
#define _GNU_SOURCE
#undef _FILE_OFFSET_BITS /* open and open64 are both defined here */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*open_fn)(const char *, int, ...);

static int logged_open(const char *name, const char *path, int flags, va_list more)
{
    open_fn next;
    *(void **)&next = dlsym(RTLD_NEXT, name);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(more, mode_t) : 0;
    dprintf(STDERR_FILENO, "open: %s\n", path);
    return next(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const int fd = logged_open("open", path, flags, more);
    va_end(more);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const int fd = logged_open("open64", path, flags, more);
    va_end(more);
    return fd;
}
