#include "program_name.h"

#include "argv_zero.h"
#include "bounded_text.h"
#include "file_descriptor.h"

#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tervanauth
{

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
