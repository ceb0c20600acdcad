// How the tool words what it prints, in one place: its error lines, findings,
// file modes, system errors and JSON.
#ifndef TERVANAUTH_ADMIN_TOOL_OUTPUT_H
#define TERVANAUTH_ADMIN_TOOL_OUTPUT_H

#include <cstddef>
#include <string>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "io/finding.h"

namespace tervanauth::admin
{

using Json = nlohmann::ordered_json;

// The tool's exit statuses: as diff(1) and visudo -c have them.
inline constexpr int kClean = 0;
inline constexpr int kFindings = 1;
inline constexpr int kTrouble = 2;

// "1 user", "N users".
std::string users_text(std::size_t users);

// "tervanauth-check: MESSAGE" on standard error; returns kTrouble.
int fail(const std::string &message);

// "SHOWN[:LINE]: error|warning: MESSAGE"; `shown` is the file as shown (quoted).
std::string finding_line(const std::string &shown, const Finding &finding);

// A file mode as four octal digits ("0644").
std::string mode_text(mode_t mode);

// The C library's text for an errno value ("No such file or directory").
std::string error_text(int error);

// Every byte that is not UTF-8 becomes U+FFFD: the document stays JSON.
std::string json_text(const Json &value);

} // namespace tervanauth::admin

#endif
