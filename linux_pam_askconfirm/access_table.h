// Access table: the row of one program, looked up in a sorted text table.
//
// The pieces of the lookup are public so that the administrator's tools judge
// a table by exactly the rules the module applies.
#ifndef TERVANAUTH_ACCESS_TABLE_H
#define TERVANAUTH_ACCESS_TABLE_H

#include <cstddef>
#include <optional>
#include <string_view>

#include "file_descriptor.h"
#include "line_reader.h"
#include "pam_tervanauth.h"

namespace tervanauth
{

// A program name has at most this many bytes; longer names are cut to it.
inline constexpr std::size_t kLongestProgramName = 79;

inline constexpr std::string_view kNoPromptKey = "NOPROMPTGROUPS=";
inline constexpr std::string_view kPromptKey = "PROMPTGROUPS=";

enum class TableOpenError { None, CannotOpen, NotRegularFile };

// Opens a table close-on-exec and without blocking, and only when it is a
// regular file: a FIFO named as a table would otherwise hang the application.
// Empty on failure, with the reason in `error` when given (and errno set).
FileDescriptor open_table(const char *path, TableOpenError *error = nullptr);

inline bool is_comment(std::string_view line)
{
    return !line.empty() && line.front() == '#';
}

enum class Order { Before, Same, After };

// How a line's first name.size() bytes compare with the name, the way strncmp
// compares them: unsigned bytes, a line that ends early (or holds a NUL byte)
// comparing by its terminating NUL. The name holds no NUL byte.
Order compare_name(std::string_view line, std::string_view name);

// What of a line the row rules read: the line up to its first CR, LF or NUL.
std::string_view row_content(std::string_view line);

// A row's content split at its first TAB: the program it names, and the
// fields after it. A content without a TAB is no row.
struct RowParts {
    std::string_view name;
    std::string_view fields; // from the first TAB on
};
std::optional<RowParts> split_row(std::string_view content);

// Where the scan for one program ended.
struct ScanStop {
    enum class Kind {
        Found,       // `line` is the program's row
        PassedPlace, // `line` sorts after the program: the row would stand before it
        EndOfTable,  // no line sorts after the program, and none is its row
        ReadError,   // the table could not be read to where the scan would end
        RowTooLong,  // the program's row is longer than kLongestLine
    };
    Kind kind;
    std::size_t line_number; // of `line`; otherwise the number of lines read
    std::string_view line;   // for Found and PassedPlace; valid until `reader` reads again
};

// The ordered scan: skips comments and lines that sort before `name`, and stops
// at its row or at the first line that sorts after it. Only the row is kept
// whole; a line that is not the row may be cut, which its first bytes decide.
ScanStop scan_for_program(LineReader &reader, std::string_view name);

// What a field after the program name stands for.
enum class FieldKey { None, NoPrompt, Prompt };
struct RowField {
    std::string_view text;  // the whole field
    FieldKey key;           // which key it begins with, ignoring ASCII case
    std::string_view value; // the text after the key
};
RowField classify_field(std::string_view field);

// Calls `on_field` with each field after the program name of a row's content;
// a run of TABs separates like one, so no field is empty. In a row that begins
// with a TAB (one only the empty name matches) the first field stands for the
// name and is skipped too.
template <typename OnField> void for_each_row_field(std::string_view content, OnField &&on_field)
{
    const auto row = split_row(content);
    if (!row)
        return;
    std::string_view fields = row->fields;
    bool skip = row->name.empty();
    while (!fields.empty()) {
        const auto start = fields.find_first_not_of('\t');
        if (start == std::string_view::npos)
            return;
        fields.remove_prefix(start);
        const auto field = fields.substr(0, fields.find('\t'));
        fields.remove_prefix(field.size());
        if (!skip)
            on_field(classify_field(field));
        skip = false;
    }
}

// Fills `authinfo` (both lists null) from the row `row`, a whole line: the last
// field of each key wins; a list that cannot be copied stays null.
void fill_authinfo(std::string_view row, AUTHINFO *authinfo);

// Owns an AUTHINFO for the length of one decision.
class ScopedAuthInfo
{
  public:
    ScopedAuthInfo() = default;
    ScopedAuthInfo(const ScopedAuthInfo &) = delete;
    ScopedAuthInfo &operator=(const ScopedAuthInfo &) = delete;
    ~ScopedAuthInfo() { freeauthinfo(&info_); }

    AUTHINFO *get() { return &info_; }
    const AUTHINFO &operator*() const { return info_; }
    const AUTHINFO *operator->() const { return &info_; }

  private:
    AUTHINFO info_{nullptr, nullptr};
};

} // namespace tervanauth

#endif
