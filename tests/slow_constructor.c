/* A library whose constructor waits, as one that starts a service or reads
 * a device does: until the file TERVAN_CONSTRUCTOR_WAITS_FOR exists, for at
 * most 10 s. A host loads it in another thread while its PAM call runs; the
 * dynamic loader's lock is held all that time. */
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

__attribute__((constructor)) static void wait_for_the_file(void)
{
    const char *path = getenv("TERVAN_CONSTRUCTOR_WAITS_FOR");
    const struct timespec step = {0, 10000000};
    for (int tries = 0; path != NULL && tries < 1000; ++tries) {
        if (access(path, F_OK) == 0)
            return;
        nanosleep(&step, NULL);
    }
}
