// The byte rules of the table format, which are the C locale's whatever the
// application's locale: white space as isspace sees it, and ASCII letter case.
#ifndef TERVANAUTH_ASCII_H
#define TERVANAUTH_ASCII_H

#include <cstddef>
#include <string_view>

namespace tervanauth
{

// Space, TAB, LF, VT, FF, CR.
constexpr bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr char to_ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` begins with `upper_key` (written in capitals), ignoring ASCII case.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view upper_key)
{
    if (text.size() < upper_key.size())
        return false;
    for (std::size_t i = 0; i < upper_key.size(); ++i)
        if (to_ascii_upper(text[i]) != upper_key[i])
            return false;
    return true;
}

} // namespace tervanauth

#endif
