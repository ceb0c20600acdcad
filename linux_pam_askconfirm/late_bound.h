// C library functions that the module needs only on a rare path (a declined
// caution, the "grouplist" option), found when that path is taken. libpam
// loads the module afresh for every transaction and binds every import then,
// each one a search through the host's libraries (700 to 1,400 instructions):
// imported, they would cost that in every transaction of every service.
// The C library is in the global scope of every dynamically linked process,
// so RTLD_DEFAULT finds them wherever the module is loaded.
#ifndef TERVANAUTH_LATE_BOUND_H
#define TERVANAUTH_LATE_BOUND_H

#include <dlfcn.h>

namespace tervanauth
{

// The C library's `name` as a `T *` (a function or an object), or null.
template <typename T> T *late_bound(const char *name)
{
    return reinterpret_cast<T *>(::dlsym(RTLD_DEFAULT, name));
}

} // namespace tervanauth

#endif
