/* Preloaded into a test host: each nanosleep call is written to standard
 * error as "nanosleep: NS stdout_at: BYTES", where BYTES is how far standard
 * output had been written when the sleep began (-1 when it cannot seek), then
 * the sleep happens as asked. The pauses of a decision are thus seen exactly,
 * without timing anything. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

typedef int (*nanosleep_fn)(const struct timespec *, struct timespec *);

int nanosleep(const struct timespec *request, struct timespec *remaining)
{
    static nanosleep_fn real_nanosleep;
    if (real_nanosleep == NULL)
        *(void **)&real_nanosleep = dlsym(RTLD_NEXT, "nanosleep"); /* POSIX's idiom for dlsym */
    char line[96];
    const int length = snprintf(line, sizeof line, "nanosleep: %lld stdout_at: %lld\n",
                                (long long)request->tv_sec * 1000000000LL + request->tv_nsec,
                                (long long)lseek(STDOUT_FILENO, 0, SEEK_CUR));
    if (length > 0)
        (void)!write(STDERR_FILENO, line, (size_t)length);
    return real_nanosleep(request, remaining);
}
