// A process's argv[0] as /proc gives it: the path of its command line, and
// the last path component of argv[0], read whole and in constant memory. The
// module's naming and the QNX emulation share this one reading.
#ifndef TERVANAUTH_ARGV_ZERO_H
#define TERVANAUTH_ARGV_ZERO_H

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace tervanauth
{

// "/proc/<pid>/cmdline", formatted without the printf machinery: this runs on
// every transaction of a host that does not name itself. The calling process
// is read through /proc/self: in a PID namespace that has no /proc of its own,
// /proc/<getpid()> is another process.
class CmdlinePath
{
  public:
    explicit CmdlinePath(pid_t pid)
    {
        constexpr std::string_view kProc = "/proc/";
        constexpr std::string_view kSelf = "self";
        constexpr std::string_view kCmdline = "/cmdline";
        char *end = std::copy(kProc.begin(), kProc.end(), path_);
        if (pid == 0)
            end = std::copy(kSelf.begin(), kSelf.end(), end);
        else
            end = std::to_chars(end, path_ + sizeof path_ - kCmdline.size() - 1, pid).ptr;
        *std::copy(kCmdline.begin(), kCmdline.end(), end) = '\0';
    }
    const char *get() const { return path_; }

  private:
    char path_[40] = {};
};

// Copies the last path component of `path` into `name`, cut to `capacity` - 1
// bytes.
void copy_last_component(std::string_view path, char *name, std::size_t capacity);

// The last path component of argv[0] of process `pid` (0: the calling one),
// cut to `capacity` - 1 bytes; empty when its command line cannot be read.
void name_from_command_line(pid_t pid, char *name, std::size_t capacity);

} // namespace tervanauth

#endif
