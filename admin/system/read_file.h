// Reading a whole file the strict way: every read checked, a bound on its
// size, and nothing of a file that could not be read to its end.
#ifndef TERVANAUTH_ADMIN_READ_FILE_H
#define TERVANAUTH_ADMIN_READ_FILE_H

#include <cstddef>
#include <string>

#include "file_descriptor.h"

namespace tervanauth::admin
{

// The whole of open file `fd` from its start. A read error throws
// TableReadError: half a table reads as another table (a cut "10010" is
// "1001"). A file longer than `limit` bytes throws FileTooLong.
std::string read_whole(int fd, std::size_t limit);

struct FileTooLong {
    std::size_t limit;
};

// The whole of a file an administrator names (a users file, a rules file):
// opened once, not through a symbolic link, and only a regular file, read
// whole or not at all. Throws std::runtime_error naming the file and why.
std::string read_named_file(const std::string &path, std::size_t limit);

// The table at `path` opened as the module opens it, or, when it cannot be,
// an invalid descriptor and the reason said on standard error.
tervanauth::FileDescriptor open_or_report(const std::string &path);

} // namespace tervanauth::admin

#endif
