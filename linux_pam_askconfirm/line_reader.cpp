#include "line_reader.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tervanauth
{

LineReader::LineReader(int fd) : fd_(fd)
{
    struct stat status {
    };
    if (::fstat(fd, &status) != 0) {
        error_ = errno != 0 ? errno : EIO;
        at_end_ = true;
    } else if (S_ISREG(status.st_mode)) {
        bounded_ = true;
        unread_ = status.st_size > 0 ? static_cast<unsigned long long>(status.st_size) : 0;
    }
}

LineReader::~LineReader()
{
    std::free(buffer_);
}

// Reads more behind the unreturned bytes. When the buffer is full to its end,
// those bytes move to its front first, or, when they fill more than half of
// it (the move would overlap), to a buffer twice as large. False when nothing
// more can be read: the end of the file (or of its size at the start), a read
// error or no memory; the last two set `error_`.
bool LineReader::refill()
{
    if (at_end_)
        return false;
    if (end_ == capacity_) {
        const std::size_t kept = end_ - begin_;
        if (capacity_ > 0 && kept <= begin_) {
            std::memcpy(buffer_, buffer_ + begin_, kept); // the two ranges do not overlap
        } else {
            const std::size_t grown = capacity_ == 0 ? kBlockSize : capacity_ * 2;
            char *larger = static_cast<char *>(std::malloc(grown));
            if (larger == nullptr) {
                error_ = ENOMEM;
                at_end_ = true;
                return false;
            }
            if (kept > 0)
                std::memcpy(larger, buffer_ + begin_, kept);
            std::free(buffer_);
            buffer_ = larger;
            capacity_ = grown;
        }
        begin_ = 0;
        end_ = kept;
    }
    std::size_t wanted = capacity_ - end_;
    if (bounded_ && unread_ < wanted)
        wanted = static_cast<std::size_t>(unread_);
    if (wanted == 0) {
        at_end_ = true;
        return false;
    }
    ssize_t got = 0;
    do
        got = ::read(fd_, buffer_ + end_, wanted);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno != 0 ? errno : EIO;
        at_end_ = true;
        return false;
    }
    if (got == 0) {
        at_end_ = true;
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    if (bounded_)
        unread_ -= static_cast<unsigned long long>(got);
    return true;
}

// Drops the part of a cut line that was not returned, up to and with its LF.
// False when the file ends (or fails) first.
bool LineReader::skip_rest_of_cut_line()
{
    for (;;) {
        const void *newline =
            end_ > begin_ ? std::memchr(buffer_ + begin_, '\n', end_ - begin_) : nullptr;
        if (newline != nullptr) {
            begin_ = static_cast<std::size_t>(static_cast<const char *>(newline) - buffer_) + 1;
            return true;
        }
        begin_ = end_;
        if (!refill())
            return false;
    }
}

std::optional<std::string_view> LineReader::next_slow()
{
    if (cut_) {
        cut_ = false;
        if (!skip_rest_of_cut_line())
            return std::nullopt;
    }
    std::size_t searched = 0; // bytes after begin_ known to hold no LF
    for (;;) {
        const std::size_t from = begin_ + searched;
        const void *newline =
            end_ > from ? std::memchr(buffer_ + from, '\n', end_ - from) : nullptr;
        if (newline != nullptr) {
            const std::size_t line_end =
                static_cast<std::size_t>(static_cast<const char *>(newline) - buffer_) + 1;
            if (line_end - begin_ > kLongestLine)
                break;
            const std::string_view line(buffer_ + begin_, line_end - begin_);
            begin_ = line_end;
            ++line_number_;
            return line;
        }
        searched = end_ - begin_;
        if (searched >= kLongestLine) // with its LF, longer than kLongestLine
            break;
        if (!refill()) {
            if (begin_ == end_ || failed())
                return std::nullopt;
            const std::string_view last(buffer_ + begin_, end_ - begin_);
            begin_ = end_;
            ++line_number_;
            return last;
        }
    }
    // Longer than kLongestLine: return its head and skip the rest on the next
    // call, so the line is never kept whole.
    const std::string_view head(buffer_ + begin_, kLongestLine);
    begin_ += kLongestLine;
    cut_ = true;
    ++line_number_;
    return head;
}

} // namespace tervanauth
