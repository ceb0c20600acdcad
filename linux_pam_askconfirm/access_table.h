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

extern "C" {

// One table row's two group lists. Each is a heap string released with free(),
// or null when the row has no such field. The record itself lives in the
// caller's storage.
typedef struct AUTHINFO {
    char *promptgroups;   // granted access but prompted first
    char *nopromptgroups; // granted access without prompt
} AUTHINFO;

// Releases both lists and nulls them, so a second call (or a record that was
// never filled) is harmless.
void freeauthinfo(AUTHINFO *authinfo);
}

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

// Reads a file line by line. Lines are read whole, whatever their length:
// reading in fixed pieces would turn the tail of a long comment into a row of
// its own, or cut a group name in two. The file is read in blocks and lines
// are found in place, so a line costs a search for its end and no copy; the
// buffer grows only for a line longer than a block.
class LineReader
{
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader();

    // The next line with its line end (the last line of a file may have
    // none); nothing at the end of the file, on a read error, or when no
    // memory can be had for a long line. Never empty; valid until the next
    // call.
    std::optional<std::string_view> next();
    // Number of the line `next` returned last, from 1.
    std::size_t line_number() const { return line_number_; }

  private:
    bool refill();

    static constexpr std::size_t kBlockSize = std::size_t{8} * 1024;
    int fd_;
    char *buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0; // first byte not yet returned
    std::size_t end_ = 0;   // end of the bytes read
    bool at_end_ = false;
    std::size_t line_number_ = 0;
};

inline bool is_comment(std::string_view line)
{
    return !line.empty() && line.front() == '#';
}

enum class Order { Before, Same, After };

// How a line's first name.size() bytes compare with the name, the way strncmp
// compares them: unsigned bytes, a line that ends early (or holds a NUL byte)
// comparing by its terminating NUL.
Order compare_name(std::string_view line, std::string_view name);

// The row's content: the line up to its first CR, LF or NUL.
std::string_view row_content(std::string_view line);

// Where the scan for one program ended.
struct ScanStop {
    enum class Kind {
        Found,       // `line` is the program's row
        PassedPlace, // `line` sorts after the program: the row would stand before it
        EndOfTable,  // no line sorts after the program, and none is its row
    };
    Kind kind;
    std::size_t line_number; // of `line`; for EndOfTable, the number of lines read
    std::string_view line;   // empty for EndOfTable; valid until `reader` reads again
};

// The ordered scan: skips comments and lines that sort before `name`, and stops
// at its row or at the first line that sorts after it.
ScanStop scan_for_program(LineReader &reader, std::string_view name);

// What a field after the program name stands for.
enum class FieldKey { None, NoPrompt, Prompt };
struct RowField {
    std::string_view text;  // the whole field
    FieldKey key;           // which key it begins with, ignoring ASCII case
    std::string_view value; // the text after the key
};

// Splits a row's content at TABs (a run of TABs separates like one) and calls
// `on_field` with each field after the first, which is the program name.
template <typename OnField> void for_each_row_field(std::string_view content, OnField &&on_field);

// Scans the open table `table` from its current position for the row of
// `programName` (`pnlen` bytes) and fills `authinfo` with its lists. Returns
// false when no row is found; both lists are then null. The table stays open.
bool find_program_entry(int table, const char *programName, std::size_t pnlen, AUTHINFO *authinfo);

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

RowField classify_field(std::string_view field);

template <typename OnField> void for_each_row_field(std::string_view content, OnField &&on_field)
{
    bool is_name = true;
    while (!content.empty()) {
        const auto start = content.find_first_not_of('\t');
        if (start == std::string_view::npos)
            return;
        content.remove_prefix(start);
        const auto field = content.substr(0, content.find('\t'));
        content.remove_prefix(field.size());
        if (is_name)
            is_name = false;
        else
            on_field(classify_field(field));
    }
}

} // namespace tervanauth

#endif
