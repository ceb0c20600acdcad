/*
 * Escapes text for three kinds of output: messages, JSON and CSV. Each function walks the bytes
 * once and adds the surrounding quotes itself, so callers must not add their own.
 */
#include "quoting.h"

namespace tervanauth::admin
{

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // As a signed char, a byte from 0x80 up would be negative and index outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || byte >= 0x80) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

std::string shortened(std::string_view text)
{
    constexpr std::size_t kShown = 40;
    // Cut before quoting, so the limit counts source bytes and no escape is split.
    return text.size() <= kShown ? quoted(text) : quoted(text.substr(0, kShown)) + "...";
}

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string csv_field(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        // Inner quotes are doubled: a,"b" becomes "a,""b""".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace tervanauth::admin
