/* Preloaded into a test host: pthread_create succeeds for the first
 * TERVAN_THREADS_ALLOWED threads and then fails with EAGAIN, as it does for
 * a caller at its thread limit (RLIMIT_NPROC, a cgroup at pids.max). Without
 * the variable every creation fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument)
{
    static atomic_long created;
    const char *allowed = getenv("TERVAN_THREADS_ALLOWED");
    if (atomic_fetch_add(&created, 1) >= (allowed != NULL ? atol(allowed) : 0))
        return EAGAIN;
    create_fn real_create = NULL;
    *(void **)&real_create = dlsym(RTLD_NEXT, "pthread_create"); /* POSIX's idiom for dlsym */
    return real_create(thread, attributes, start, argument);
}
