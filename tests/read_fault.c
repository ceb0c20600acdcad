/* Preloaded into a test host or tool: read(2) of one chosen file misbehaves.
 *
 *   TERVAN_FAULT_FILE=PATH        the file (compared with /proc/self/fd/N)
 *   TERVAN_FAULT_READ_LIMIT=N     its first N bytes read as usual, then EIO
 *   TERVAN_FAULT_APPEND=TEXT      after each read of it, TEXT is appended to
 *                                 it: a table that keeps growing
 *   TERVAN_FAULT_RUN_ONCE=COMMAND after the first read of it, COMMAND runs
 *                                 (through the shell, without these settings)
 *                                 before the read returns: something that
 *                                 happens to the file while it is being read
 *
 * Everything else passes through to the C library's read. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "fd_path.h"

typedef ssize_t (*read_fn)(int, void *, size_t);

/* Bytes of the chosen file handed out so far; a test host is single-threaded. */
static long long delivered;

static int is_fault_file(int fd, const char *path)
{
    char target[4096];
    return fd_path(fd, target, sizeof target) && strcmp(target, path) == 0;
}

static void append(const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)!write(fd, text, strlen(text));
    close(fd);
}

ssize_t read(int fd, void *buffer, size_t size)
{
    static read_fn real_read;
    if (real_read == NULL)
        *(void **)&real_read = dlsym(RTLD_NEXT, "read"); /* POSIX's idiom for dlsym */
    const char *path = getenv("TERVAN_FAULT_FILE");
    if (path == NULL || !is_fault_file(fd, path))
        return real_read(fd, buffer, size);

    const char *limit_text = getenv("TERVAN_FAULT_READ_LIMIT");
    if (limit_text != NULL) {
        const long long limit = atoll(limit_text);
        if (delivered >= limit) {
            errno = EIO;
            return -1;
        }
        if ((long long)size > limit - delivered)
            size = (size_t)(limit - delivered);
    }
    const ssize_t got = real_read(fd, buffer, size);
    if (got > 0)
        delivered += got;
    const char *grow = getenv("TERVAN_FAULT_APPEND");
    if (grow != NULL)
        append(path, grow);
    const char *command = getenv("TERVAN_FAULT_RUN_ONCE");
    if (command != NULL) {
        char copy[4096];
        snprintf(copy, sizeof copy, "%s", command);
        unsetenv("TERVAN_FAULT_RUN_ONCE");
        unsetenv("TERVAN_FAULT_FILE");
        unsetenv("LD_PRELOAD");
        (void)!system(copy);
    }
    return got;
}
