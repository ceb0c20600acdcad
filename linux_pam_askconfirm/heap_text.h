// A NUL-terminated string from malloc (a copy of ours, or an answer libpam
// hands over), released with free() when its owner goes.
#ifndef TERVANAUTH_HEAP_TEXT_H
#define TERVANAUTH_HEAP_TEXT_H

#include <cstdlib>
#include <memory>

namespace tervanauth
{

struct FreeDeleter {
    void operator()(char *text) const { std::free(text); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

} // namespace tervanauth

#endif
