#include "psinfo.h"

#include "file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace tervanauth
{
namespace
{

// "/proc/<pid>/cmdline", formatted without the printf machinery: this runs on
// every transaction of a host that does not name itself.
class CmdlinePath
{
  public:
    explicit CmdlinePath(pid_t pid)
    {
        constexpr std::string_view kProc = "/proc/";
        constexpr std::string_view kCmdline = "/cmdline";
        char *end = std::copy(kProc.begin(), kProc.end(), path_);
        end = std::to_chars(end, path_ + sizeof path_ - kCmdline.size() - 1, pid).ptr;
        *std::copy(kCmdline.begin(), kCmdline.end(), end) = '\0';
    }
    const char *get() const { return path_; }

  private:
    char path_[40] = {};
};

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

    const CmdlinePath path(described);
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

    _psinfo info{};
    if (qnx_psinfo(0, pid, &info, 0, nullptr) == -1) {
        pgm_name[0] = '\0';
        return -1;
    }

    const std::string_view argv0(info.un.proc.name,
                                 strnlen(info.un.proc.name, sizeof info.un.proc.name));
    std::string_view base = argv0;
    if (const auto slash = argv0.rfind('/'); slash != std::string_view::npos)
        base.remove_prefix(slash + 1);

    const auto capacity = static_cast<std::size_t>(pgm_name_len);
    const auto kept = base.size() < capacity ? base.size() : capacity - 1;
    std::memcpy(pgm_name, base.data(), kept);
    pgm_name[kept] = '\0';
    return info.pid;
}

} // namespace tervanauth
