// Naming the running program, as the module looks it up in the table: the
// host's prog_name, the executable in secure-execution mode, or argv[0].
#ifndef TERVANAUTH_PROGRAM_NAME_H
#define TERVANAUTH_PROGRAM_NAME_H

#include <cstddef>

namespace tervanauth
{

// How the running program was named, and from what.
enum class Naming {
    ProgName,         // the host's exported prog_name
    Executable,       // secure-execution mode: the file the kernel ran
    CommandLine,      // the last path component of argv[0]
    NoName,           // no name could be had: the name is empty
    LinkedExecutable, // secure-execution mode, and the executable has more than one hard link
};

// Names the calling process's program into `name`, cut to `capacity` - 1
// bytes: the host's `prog_name` when it gives one, else, in secure-execution
// mode (setuid, setgid, file capabilities: argv[0] is the caller's choice),
// the last path component of the executable the kernel ran, else that of
// argv[0]. The name is empty when the answer is NoName or LinkedExecutable.
Naming name_this_program(const char *prog_name, bool secure_execution, char *name,
                         std::size_t capacity);

} // namespace tervanauth

#endif
