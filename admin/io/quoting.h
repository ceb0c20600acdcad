// Text from tables, names and paths shown in messages and listings: control
// and non-ASCII bytes written as \xNN, so that a message stays one readable
// line and a listing one record per line.
#ifndef TERVANAUTH_ADMIN_QUOTING_H
#define TERVANAUTH_ADMIN_QUOTING_H

#include <string>
#include <string_view>

namespace tervanauth::admin
{

// In double quotes, with quotes and backslashes escaped too.
std::string in_quotes(std::string_view text);
// A path as it is when it is plain printable ASCII, else in_quotes().
std::string quoted_path(std::string_view path);
// A name in text output, unquoted: control, non-ASCII and backslash bytes
// written as \xNN, so that a CR in a user name cannot overwrite what a
// reviewer sees and no two names read alike.
std::string shown_name(std::string_view text);
// The first 40 bytes, quoted, and "..." when there is more.
std::string shortened(std::string_view text);
// A CSV field by RFC 4180: control bytes and backslashes written as \xNN, in
// double quotes when it holds a comma or a quote (doubled), and with a leading
// ' when it begins with =, +, - or @, which a spreadsheet would take for a
// formula; a leading ' of the text's own is written as \x27, so that "=cmd"
// and "'=cmd" stay apart.
std::string csv_field(std::string_view text);

} // namespace tervanauth::admin

#endif
