/*
 * Makes untrusted bytes printable for messages, listings and CSV. The functions share one \xNN
 * escape and differ in what else they escape and whether they add quotes. All but csv_field()
 * escape non-ASCII bytes; that one passes them through unchanged.
 */
#include "io/quoting.h"

namespace tervanauth::admin
{
namespace
{

constexpr char kHex[] = "0123456789abcdef";

bool is_plain(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7f;
}

void append_hex(std::string &out, unsigned char byte)
{
    // Always two digits, so the end of the escape is clear: a carriage return, 0x0d, becomes \x0d.
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

} // namespace

std::string in_quotes(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xe9 could be negative.
        const auto byte = static_cast<unsigned char>(c);
        if (!is_plain(byte)) {
            append_hex(out, byte);
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

std::string quoted_path(std::string_view path)
{
    for (const char c : path)
        if (!is_plain(static_cast<unsigned char>(c)) || c == '"' || c == '\\')
            return in_quotes(path);
    return std::string(path);
}

std::string shown_name(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!is_plain(byte) || c == '\\')
            append_hex(out, byte);
        else
            out += c;
    }
    return out;
}

std::string shortened(std::string_view text)
{
    constexpr std::size_t kShown = 40;
    // The limit counts input bytes before escaping, so the result can be longer than 40. The dots
    // stay outside the quotes, apart from the text.
    return text.size() <= kShown ? in_quotes(text) : in_quotes(text.substr(0, kShown)) + "...";
}

std::string csv_field(std::string_view text)
{
    std::string field;
    if (!text.empty() &&
        (text.front() == '=' || text.front() == '+' || text.front() == '-' || text.front() == '@'))
        field += '\'';
    bool needs_quotes = false;
    bool first = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool own_mark = first && c == '\'';
        first = false;
        if (byte < 0x20 || byte == 0x7f || c == '\\' || own_mark) {
            append_hex(field, byte);
            continue;
        }
        // Line breaks need no quotes, being escaped above. The text =a,"b" comes out as
        // "'=a,""b""".
        if (c == ',' || c == '"')
            needs_quotes = true;
        if (c == '"')
            field += '"';
        field += c;
    }
    return needs_quotes ? "\"" + field + "\"" : field;
}

} // namespace tervanauth::admin
