#include "psinfo.h"

#include "bounded_text.h"
#include "file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tervanauth
{
namespace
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
void copy_last_component(std::string_view path, char *name, std::size_t capacity)
{
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    const auto kept = path.size() < capacity ? path.size() : capacity - 1;
    std::memcpy(name, path.data(), kept);
    name[kept] = '\0';
}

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

// The last path component of argv[0] of process `pid` (0: the calling one);
// empty when its command line cannot be read.
void name_from_command_line(pid_t pid, char *name, std::size_t capacity)
{
    const CmdlinePath path(pid);
    const FileDescriptor cmdline(::open(path.get(), O_RDONLY | O_CLOEXEC));
    if (cmdline)
        read_last_component(cmdline.get(), name, capacity);
}

} // namespace

int qnx_psinfo(pid_t proc_pid, pid_t pid, _psinfo *psdata, unsigned int segindex, _seginfo *segdata)
{
    if (segindex != 0 || segdata != nullptr) {
        (void)std::fprintf(stderr, "QNX_PSINFO:invalid arguments : segindex=%d segdata=0x%p\n",
                           static_cast<int>(segindex), static_cast<void *>(segdata));
        std::abort();
    }
    if (proc_pid != 0) {
        (void)std::fprintf(stderr,
                           "QNX_PSINFO:invalid arguments : proc_pid must be 0,  sent : %d\n",
                           static_cast<int>(proc_pid));
        std::abort();
    }

    const pid_t described = pid == 0 ? ::getpid() : pid;
    psdata->pid = described;
    psdata->un.proc.name[0] = '\0';
    if (described == -1) {
        errno = EINVAL;
        return -1;
    }
    psdata->flags = 0;
    psdata->un.vproc.remote_nid = 1;

    const CmdlinePath path(pid == 0 ? 0 : described);
    const FileDescriptor cmdline(::open(path.get(), O_RDONLY | O_CLOEXEC));
    if (cmdline.get() < 0)
        return described;
    // Each argument is followed by a NUL, so the first 256 bytes hold argv[0]
    // as a string unless it is longer than the field.
    const ssize_t length = ::read(cmdline.get(), psdata->un.proc.name, sizeof psdata->un.proc.name);
    if (length <= 0)
        psdata->un.proc.name[0] = '\0';
    return described;
}

pid_t get_program_name(pid_t pid, char *pgm_name, short pgm_name_len)
{
    if (pgm_name_len < 1)
        return -1;
    pgm_name[0] = '\0';
    const pid_t described = pid == 0 ? ::getpid() : pid;
    if (described == -1) {
        errno = EINVAL;
        return -1;
    }
    // The whole of argv[0], not the 256 bytes qnx_psinfo keeps: a longer
    // argv[0] would be named from a cut path.
    name_from_command_line(pid, pgm_name, static_cast<std::size_t>(pgm_name_len));
    return described;
}

Naming name_this_program(const char *prog_name, bool secure_execution, char *name,
                         std::size_t capacity)
{
    if (capacity == 0)
        return Naming::NoName;
    name[0] = '\0';
    Naming source = Naming::CommandLine;
    if (prog_name != nullptr) {
        source = Naming::ProgName;
        const std::size_t length = bounded_length(prog_name, capacity - 1);
        std::memcpy(name, prog_name, length);
        name[length] = '\0';
    } else if (secure_execution) {
        source = Naming::Executable;
        // The caller chose argv[0], not the process's owner: only the file
        // the kernel ran names the program. A second hard link would let
        // whoever made it choose that name (/proc/self/exe names the link the
        // program was run by), so an executable with several is not named.
        const FileDescriptor executable_file(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
        struct stat executable_status {
        };
        if (!executable_file || ::fstat(executable_file.get(), &executable_status) != 0)
            return Naming::NoName;
        if (executable_status.st_nlink > 1)
            return Naming::LinkedExecutable;
        char executable[4096];
        const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof executable)
            return Naming::NoName;
        copy_last_component(std::string_view(executable, static_cast<std::size_t>(length)), name,
                            capacity);
    } else {
        // get_program_name's own path, without the process id it returns.
        name_from_command_line(0, name, capacity);
    }
    return name[0] != '\0' ? source : Naming::NoName;
}

} // namespace tervanauth
