/*
 * Builds the short texts the tool prints, each returned as a string for the caller to place,
 * except the failure line, which goes straight to standard error.
 */
#include "io/tool_output.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace tervanauth::admin
{

std::string users_text(std::size_t users)
{
    return std::to_string(users) + (users == 1 ? " user" : " users");
}

int fail(const std::string &message)
{
    std::cerr << "tervanauth-check: " << message << "\n";
    return kTrouble;
}

std::string finding_line(const std::string &shown, const Finding &finding)
{
    std::string line = shown;
    if (finding.line != 0)
        line += ":" + std::to_string(finding.line);
    return line + (finding.severity == Severity::Error ? ": error: " : ": warning: ") +
           finding.message;
}

std::string mode_text(mode_t mode)
{
    // Masking with 07777 drops the file type bits: 0100644 gives "0644", 04755 gives "4755".
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string error_text(int error)
{
    // strerror(0) would report success, which misleads inside an error message.
    return error != 0 ? std::strerror(error) : "unknown error";
}

std::string json_text(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TableReadError::TableReadError(int error)
    : std::runtime_error("cannot read: " + error_text(error)), error_(error)
{
}

} // namespace tervanauth::admin
