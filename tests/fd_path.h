/* The path a descriptor of this process stands for, as /proc/self/fd tells
 * it, for the preloads that misbehave on chosen files. */
#ifndef TERVAN_TEST_FD_PATH_H
#define TERVAN_TEST_FD_PATH_H

#include <stdio.h>
#include <unistd.h>

/* Writes the path into `target` (`size` bytes); 0 where there is none. */
static int fd_path(int fd, char *target, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, size - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return 1;
}

#endif
