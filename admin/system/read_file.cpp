/*
 * Reads whole files into memory under a size limit and turns failures into messages that name the
 * file. The read loop works on an open descriptor and throws errors without a path; the reader by
 * path opens and checks the file, runs that loop and puts the quoted path in front of what it
 * threw. The table opener leaves the reading to its caller.
 */
#include "system/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <unistd.h>

#include "access_table.h"
#include "file_descriptor.h"
#include "io/finding.h"
#include "io/quoting.h"
#include "io/tool_output.h"

namespace tervanauth::admin
{

std::string read_whole(int fd, std::size_t limit)
{
    std::string text;
    // Rewinding makes the result independent of the descriptor's offset; one that cannot seek,
    // such as a pipe, fails here.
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
        // Tested before appending, so the text never outgrows the limit; exactly `limit` bytes
        // still pass.
        if (text.size() + static_cast<std::size_t>(got) > limit)
            throw FileTooLong{limit};
        text.append(block, static_cast<std::size_t>(got));
    }
}

std::string read_named_file(const std::string &path, std::size_t limit)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, which the file type test
    // below then refuses.
    const FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {
    };
    if (!file || ::fstat(file.get(), &status) != 0)
        throw std::runtime_error(quoted_path(path) + ": cannot read: " + error_text(errno));
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error(quoted_path(path) + ": not a regular file");
    try {
        return read_whole(file.get(), limit);
    } catch (const FileTooLong &) {
        throw std::runtime_error(quoted_path(path) + ": larger than " + std::to_string(limit) +
                                 " bytes");
    } catch (const TableReadError &failure) {
        throw std::runtime_error(quoted_path(path) + ": " + failure.what());
    }
}

tervanauth::FileDescriptor open_or_report(const std::string &path)
{
    tervanauth::TableOpenError why = tervanauth::TableOpenError::None;
    auto table = tervanauth::open_table(path.c_str(), &why);
    if (!table)
        fail(quoted_path(path) + ": " +
             (why == tervanauth::TableOpenError::NotRegularFile
                  ? "not a regular file"
                  : "cannot read: " + error_text(errno)));
    return table;
}

} // namespace tervanauth::admin
