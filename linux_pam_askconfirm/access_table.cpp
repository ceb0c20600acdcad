#include "access_table.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

extern "C" void freeauthinfo(AUTHINFO *authinfo)
{
    if (authinfo == nullptr)
        return;
    std::free(authinfo->promptgroups);
    std::free(authinfo->nopromptgroups);
    authinfo->nopromptgroups = nullptr;
    authinfo->promptgroups = nullptr;
}

namespace tervanauth
{
namespace
{

constexpr std::string_view kNoPromptKey = "NOPROMPTGROUPS=";
constexpr std::string_view kPromptKey = "PROMPTGROUPS=";

// Reads a stream line by line into one growing buffer. Lines are read whole,
// whatever their length: reading in fixed pieces would turn the tail of a long
// comment into a row of its own, or cut a group name in two.
class LineReader
{
  public:
    explicit LineReader(std::FILE *stream) : stream_(stream) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { std::free(buffer_); }

    // The next line with its line end, or nothing at the end of the stream or
    // on a read error. Never empty.
    std::optional<std::string_view> next()
    {
        const ssize_t length = getline(&buffer_, &capacity_, stream_);
        if (length <= 0)
            return std::nullopt;
        return std::string_view(buffer_, static_cast<std::size_t>(length));
    }

  private:
    std::FILE *stream_;
    char *buffer_ = nullptr;
    std::size_t capacity_ = 0;
};

enum class Order { Before, Same, After };

// Compares the first pnlen bytes the way strncmp does: unsigned bytes, and a
// line that ends early compares by its terminating NUL (bytes past `line`'s
// end count as NUL, and so does an embedded NUL byte).
Order compare_name(std::string_view line, std::string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto line_byte = i < line.size() ? static_cast<unsigned char>(line[i]) : 0U;
        const auto name_byte = static_cast<unsigned char>(name[i]);
        if (line_byte != name_byte)
            return line_byte < name_byte ? Order::Before : Order::After;
        if (line_byte == 0)
            return Order::Same;
    }
    return Order::Same;
}

bool starts_with_ignoring_ascii_case(std::string_view field, std::string_view key)
{
    if (field.size() < key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = field[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != key[i])
            return false;
    }
    return true;
}

// A copy that fails to allocate leaves the list null: the key counts as absent.
void replace_list(char *&list, std::string_view value)
{
    std::free(list);
    list = strndup(value.data(), value.size());
}

// The row's content ends at its first CR, LF or NUL.
std::string_view row_content(std::string_view line)
{
    const auto end = line.find_first_of(std::string_view("\r\n\0", 3));
    return end == std::string_view::npos ? line : line.substr(0, end);
}

void read_row_fields(std::string_view row, AUTHINFO *authinfo)
{
    bool is_name = true;
    while (!row.empty()) {
        const auto start = row.find_first_not_of('\t');
        if (start == std::string_view::npos)
            break;
        row.remove_prefix(start);
        const auto end = row.find('\t');
        const auto field = row.substr(0, end);
        row.remove_prefix(field.size());

        if (is_name) {
            is_name = false;
            continue;
        }
        if (starts_with_ignoring_ascii_case(field, kNoPromptKey))
            replace_list(authinfo->nopromptgroups, field.substr(kNoPromptKey.size()));
        if (starts_with_ignoring_ascii_case(field, kPromptKey))
            replace_list(authinfo->promptgroups, field.substr(kPromptKey.size()));
    }
}

} // namespace

bool find_program_entry(std::FILE *table, const char *programName, std::size_t pnlen,
                        AUTHINFO *authinfo)
{
    authinfo->promptgroups = nullptr;
    authinfo->nopromptgroups = nullptr;
    const std::string_view name(programName, pnlen);

    LineReader reader(table);
    while (const auto line = reader.next()) {
        if (line->front() == '#')
            continue;
        const Order order = compare_name(*line, name);
        if (order == Order::After)
            return false;
        if (order == Order::Before)
            continue;
        if (pnlen >= line->size() || (*line)[pnlen] != '\t')
            continue; // a longer name that begins with this one
        read_row_fields(row_content(*line), authinfo);
        return true;
    }
    return false;
}

} // namespace tervanauth
