// The interface of the QNX process-information call, emulated on Linux, for
// code written against it: qnx_psinfo and get_program_name. get_program_name
// and the module's own naming (program_name.h) share one reading of argv[0]
// (argv_zero.h); qnx_psinfo keeps QNX's 256-byte record and is not on the
// module's path.
#ifndef TERVANAUTH_PSINFO_H
#define TERVANAUTH_PSINFO_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The record names and layout are QNX's, so code written for QNX reads them
// unchanged.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct {
    struct {
        char name[256]; // first 256 bytes of the command line: argv[0]
        pid_t brother;  // never filled
        pid_t son;      // never filled
    } proc;
    struct {
        int remote_nid; // always 1 after a successful call
    } vproc;
} un_t;

struct _psinfo {
    std::int32_t flags; // always 0 after a successful call
    pid_t pid;
    un_t un;
};

struct _seginfo {
    caddr_t addr;
    int nbytes;
};
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace tervanauth
{

// Describes process `pid` (0: the calling process) into `psdata`. Only the
// local process server (`proc_pid` 0) exists and no segment information is
// supported: a caller asking for either is stopped with a message and abort().
// Returns the id described, or -1 with errno EINVAL for the id -1. A process
// whose command line cannot be read gives success with an empty name.
int qnx_psinfo(pid_t proc_pid, pid_t pid, _psinfo *psdata, unsigned int segindex,
               _seginfo *segdata);

// Writes the last path component of process `pid`'s argv[0], read whole, into
// `pgm_name`, cut to `pgm_name_len` - 1 bytes; the calling process (0) is read
// through /proc/self. Returns the process id, or -1 with an empty name; a
// capacity below 1 writes nothing and returns -1.
pid_t get_program_name(pid_t pid, char *pgm_name, short pgm_name_len);

} // namespace tervanauth

#endif
