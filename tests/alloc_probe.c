/* Preloaded into a test host: makes one chosen allocation fail, and keeps
 * account of the heap in use and its peak. The host arms it around the PAM
 * call it measures; unarmed, it only passes calls through to glibc. */
#include <errno.h>
#include <malloc.h>
#include <stddef.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void __libc_free(void *ptr);

/* A test helper in a single-threaded host: plain process state is enough. */
static int armed;
static long countdown = -1; /* allocations until the one that fails; -1: none */
static long allocations;    /* counted while armed */
static int fired;
static long in_use;
static long peak;

void alloc_probe_arm(long fail_at)
{
    armed = 1;
    countdown = fail_at > 0 ? fail_at : -1;
    allocations = 0;
    fired = 0;
    peak = in_use;
}

long alloc_probe_allocations(void) { return allocations; }
int alloc_probe_fired(void) { return fired; }
long alloc_probe_in_use(void) { return in_use; }
long alloc_probe_peak(void) { return peak; }

void alloc_probe_disarm(void)
{
    armed = 0;
    countdown = -1;
}

static int should_fail(void)
{
    if (!armed)
        return 0;
    ++allocations;
    if (countdown < 0 || --countdown > 0)
        return 0;
    countdown = -1;
    fired = 1;
    errno = ENOMEM;
    return 1;
}

static void *counted(void *ptr)
{
    if (ptr != NULL) {
        in_use += (long)malloc_usable_size(ptr);
        if (in_use > peak)
            peak = in_use;
    }
    return ptr;
}

void *malloc(size_t size) { return should_fail() ? NULL : counted(__libc_malloc(size)); }

void *calloc(size_t count, size_t size)
{
    return should_fail() ? NULL : counted(__libc_calloc(count, size));
}

void *realloc(void *ptr, size_t size)
{
    if (should_fail())
        return NULL;
    const long before = ptr != NULL ? (long)malloc_usable_size(ptr) : 0;
    void *moved = __libc_realloc(ptr, size);
    if (moved == NULL)
        return NULL;
    in_use -= before;
    return counted(moved);
}

void free(void *ptr)
{
    if (ptr != NULL)
        in_use -= (long)malloc_usable_size(ptr);
    __libc_free(ptr);
}
