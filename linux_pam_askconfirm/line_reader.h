// Reads a file line by line, with a bound on the memory a line may take and
// on how far the file is read.
#ifndef TERVANAUTH_LINE_READER_H
#define TERVANAUTH_LINE_READER_H

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace tervanauth
{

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

} // namespace tervanauth

#endif
