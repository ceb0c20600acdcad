/*
 * Reads a descriptor from its start to end of file into one string, throwing on a seek or read
 * error or when the contents exceed the limit.
 */
#include "read_file.h"

#include <cerrno>
#include <unistd.h>

#include "finding.h"

namespace tervanauth::admin
{

std::string read_whole(int fd, std::size_t limit)
{
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        throw TableReadError(errno);
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw TableReadError(errno);
        if (got == 0)
            return text;
        // Tested before appending: exactly `limit` bytes are still accepted.
        if (text.size() + static_cast<std::size_t>(got) > limit)
            throw FileTooLong{limit};
        text.append(block, static_cast<std::size_t>(got));
    }
}

} // namespace tervanauth::admin
