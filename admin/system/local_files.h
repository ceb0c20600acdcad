// The machine's own files about its users and name services: a local file's
// text, and the sources nsswitch.conf names for a database.
#ifndef TERVANAUTH_ADMIN_LOCAL_FILES_H
#define TERVANAUTH_ADMIN_LOCAL_FILES_H

#include <string>
#include <string_view>
#include <vector>

namespace tervanauth::admin
{

// A local file's text (/etc/passwd, /etc/nsswitch.conf), read through one
// descriptor with a bound; empty when it cannot be read.
std::string local_file_text(const char *path);

// The sources nsswitch.conf text names for `database` ("passwd", "group"),
// "files" when it names none (glibc's default).
std::vector<std::string> nsswitch_sources(const std::string &nsswitch, std::string_view database);

} // namespace tervanauth::admin

#endif
