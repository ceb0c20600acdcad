/*
 * Reads a local file whole and picks a database's sources out of nsswitch.conf text.
 */
#include "system/local_files.h"

#include <fcntl.h>
#include <sstream>

#include "file_descriptor.h"
#include "system/read_file.h"

namespace tervanauth::admin
{

std::string local_file_text(const char *path)
{
    const tervanauth::FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return {};
    try {
        // The bound is 64 MiB; an exception gives the same empty text as a failed open.
        return read_whole(file.get(), std::size_t{64} << 20);
    } catch (...) {
        return {};
    }
}

std::vector<std::string> nsswitch_sources(const std::string &nsswitch, std::string_view database)
{
    const std::string key = std::string(database) + ":";
    std::istringstream lines(nsswitch);
    std::string line;
    // The first line for the database decides: "passwd: files [NOTFOUND=return] sss" gives files
    // and sss, while a bare "passwd:" gives an empty list, not the default.
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name != key)
            continue;
        std::vector<std::string> sources;
        std::string word;
        while (words >> word)
            if (word[0] != '[')
                sources.push_back(word);
        return sources;
    }
    return {"files"};
}

} // namespace tervanauth::admin
