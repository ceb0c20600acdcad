#include "argv_zero.h"

#include "file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tervanauth
{
namespace
{

// Reads the first NUL-terminated string of `fd` (argv[0] of a command line)
// whole, whatever its length, and keeps the first `capacity` - 1 bytes of its
// last path component: memory does not grow with the argument. A read error
// leaves the name empty.
void read_last_component(int fd, char *name, std::size_t capacity)
{
    std::size_t component = 0; // bytes of the last component seen so far
    char block[256];
    for (;;) {
        ssize_t got = 0;
        do
            got = ::read(fd, block, sizeof block);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            name[0] = '\0';
            return;
        }
        const auto length = static_cast<std::size_t>(got);
        const auto *nul = static_cast<const char *>(std::memchr(block, '\0', length));
        const char *end = nul != nullptr ? nul : block + length;
        // Only the bytes after the block's last '/' can belong to the name.
        const char *start = end;
        while (start != block && start[-1] != '/')
            --start;
        if (start != block)
            component = 0;
        for (const char *c = start; c != end; ++c, ++component)
            if (component < capacity - 1)
                name[component] = *c;
        if (got == 0 || nul != nullptr)
            break;
    }
    name[component < capacity - 1 ? component : capacity - 1] = '\0';
}

} // namespace

void copy_last_component(std::string_view path, char *name, std::size_t capacity)
{
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    const auto kept = path.size() < capacity ? path.size() : capacity - 1;
    std::memcpy(name, path.data(), kept);
    name[kept] = '\0';
}

void name_from_command_line(pid_t pid, char *name, std::size_t capacity)
{
    const CmdlinePath path(pid);
    const FileDescriptor cmdline(::open(path.get(), O_RDONLY | O_CLOEXEC));
    if (cmdline)
        read_last_component(cmdline.get(), name, capacity);
}

} // namespace tervanauth
