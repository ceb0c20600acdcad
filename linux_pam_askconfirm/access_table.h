// Access table: the row of one program, looked up in a sorted text table.
//
// The pieces of the lookup are public so that the administrator's tools judge
// a table by exactly the rules the module applies.
#ifndef TERVANAUTH_ACCESS_TABLE_H
#define TERVANAUTH_ACCESS_TABLE_H

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "file_descriptor.h"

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

// The longest line read whole, its line end included. A longer line is never
// kept: the reader returns its first kLongestLine bytes, marked as cut, and
// skips the rest, so memory does not grow with the table's longest line. A
// row the scan needs that is cut refuses.
inline constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

// Reads a file line by line. Lines are read whole, whatever their length up to
// kLongestLine: reading in fixed pieces would turn the tail of a long comment
// into a row of its own, or cut a group name in two. The file is read in
// blocks and lines are found in place, so a line costs a search for its end
// and no copy. The buffer starts at one block and doubles when the line being
// read fills more than half of it; as no line longer than kLongestLine is
// kept, it never grows beyond twice that.
//
// A regular file is read no further than the size it had when the reader was
// made, so a table that keeps growing cannot keep a decision reading. A read
// error is never taken for the end of the file: `next` then returns nothing
// and `failed` says so.
class LineReader
{
  public:
    explicit LineReader(int fd);
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader();

    // The next line with its line end (the last line of a file may have
    // none); nothing at the end of the file, on a read error, or when no
    // memory can be had for a long line. Never empty; valid until the next
    // call.
    std::optional<std::string_view> next()
    {
        // Most lines end inside the bytes already read: found here, inline.
        if (!cut_ && end_ > begin_) {
            const void *newline = std::memchr(buffer_ + begin_, '\n', end_ - begin_);
            if (newline != nullptr) {
                const std::size_t length =
                    static_cast<std::size_t>(static_cast<const char *>(newline) - buffer_) + 1 -
                    begin_;
                if (length <= kLongestLine) {
                    const std::string_view line(buffer_ + begin_, length);
                    begin_ += length;
                    ++line_number_;
                    return line;
                }
            }
        }
        return next_slow();
    }
    // Number of the line `next` returned last, from 1.
    std::size_t line_number() const { return line_number_; }
    // The line `next` returned last is longer than kLongestLine: only its
    // first kLongestLine bytes were returned.
    bool cut() const { return cut_; }
    // Reading stopped before the end: a read error, or no memory. errno of
    // the failure in `error`.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

    // Bytes read from the file at a time, and the buffer's first size.
    static constexpr std::size_t kBlockSize = std::size_t{8} * 1024;

  private:
    std::optional<std::string_view> next_slow();
    bool refill();
    bool skip_rest_of_cut_line();

    int fd_;
    char *buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0; // first byte not yet returned
    std::size_t end_ = 0;   // end of the bytes read
    bool bounded_ = false;  // a regular file: read no more than `unread_`
    unsigned long long unread_ = 0;
    bool at_end_ = false;
    bool cut_ = false;
    int error_ = 0;
    std::size_t line_number_ = 0;
};

inline bool is_comment(std::string_view line)
{
    return !line.empty() && line.front() == '#';
}

enum class Order { Before, Same, After };

// How a line's first name.size() bytes compare with the name, the way strncmp
// compares them: unsigned bytes, a line that ends early (or holds a NUL byte)
// comparing by its terminating NUL. The name holds no NUL byte.
Order compare_name(std::string_view line, std::string_view name);

// The row's content: the line up to its first CR, LF or NUL.
std::string_view row_content(std::string_view line);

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

// Splits a row's content at TABs (a run of TABs separates like one) and calls
// `on_field` with each field after the first, which is the program name.
template <typename OnField> void for_each_row_field(std::string_view content, OnField &&on_field);

// Fills `authinfo` (both lists null) from the row `row`, a whole line: the last
// field of each key wins; a list that cannot be copied stays null.
void fill_authinfo(std::string_view row, AUTHINFO *authinfo);

// Scans the open table `table` from its start for the row of `programName`
// (`pnlen` bytes) and fills `authinfo` with its lists. Returns false, with
// both lists null, when no row is found, including a read error and a row too
// long to read whole (the decision tells these apart from the scan's stop).
// The table stays open.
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
