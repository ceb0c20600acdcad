// Table text shown in messages: quoted, with control and non-ASCII bytes
// written as \\xNN, so a message stays one readable line.
#ifndef TERVANAUTH_ADMIN_QUOTING_H
#define TERVANAUTH_ADMIN_QUOTING_H

#include <string>
#include <string_view>

namespace tervanauth::admin
{

std::string quoted(std::string_view text);
// The first 40 bytes, quoted, and "..." when there is more.
std::string shortened(std::string_view text);
// A JSON string literal: quotes, backslashes and control bytes escaped, other
// bytes as they are.
std::string json_string(std::string_view text);
// A CSV field: quoted when it holds a comma, quote or line end.
std::string csv_field(std::string_view text);

} // namespace tervanauth::admin

#endif
