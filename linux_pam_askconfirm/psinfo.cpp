#include "psinfo.h"

#include "argv_zero.h"
#include "file_descriptor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tervanauth
{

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

} // namespace tervanauth
