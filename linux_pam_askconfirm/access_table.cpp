#include "access_table.h"

#include "c_string.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    list = heap_copy(value);
}

} // namespace

FileDescriptor open_table(const char *path, TableOpenError *error)
{
    TableOpenError ignored = TableOpenError::None;
    TableOpenError &why = error != nullptr ? *error : ignored;
    why = TableOpenError::CannotOpen;
    FileDescriptor table(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!table)
        return table;
    struct stat status {
    };
    if (::fstat(table.get(), &status) != 0)
        return {};
    if (!S_ISREG(status.st_mode)) {
        why = TableOpenError::NotRegularFile;
        return {};
    }
    why = TableOpenError::None;
    return table;
}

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

Order compare_name(std::string_view line, std::string_view name)
{
    // As the name holds no NUL, a NUL in the line differs from the name's
    // byte there and sorts it first, as strncmp's end of string would.
    const std::size_t common = line.size() < name.size() ? line.size() : name.size();
    for (std::size_t i = 0; i < common; ++i) {
        const auto line_byte = static_cast<unsigned char>(line[i]);
        const auto name_byte = static_cast<unsigned char>(name[i]);
        if (line_byte != name_byte)
            return line_byte < name_byte ? Order::Before : Order::After;
    }
    return line.size() < name.size() ? Order::Before : Order::Same;
}

std::string_view row_content(std::string_view line)
{
    std::size_t end = 0;
    while (end < line.size() && line[end] != '\n' && line[end] != '\r' && line[end] != '\0')
        ++end;
    return line.substr(0, end);
}

ScanStop scan_for_program(LineReader &reader, std::string_view name)
{
    while (const auto line = reader.next()) {
        if (is_comment(*line))
            continue;
        const Order order = compare_name(*line, name);
        if (order == Order::After)
            return {ScanStop::Kind::PassedPlace, reader.line_number(), *line};
        // Equal leading bytes make a row only when a TAB follows; otherwise the
        // line names a longer program that begins with this name.
        if (order == Order::Same && name.size() < line->size() && (*line)[name.size()] == '\t') {
            if (reader.cut())
                return {ScanStop::Kind::RowTooLong, reader.line_number(), {}};
            return {ScanStop::Kind::Found, reader.line_number(), *line};
        }
    }
    if (reader.failed())
        return {ScanStop::Kind::ReadError, reader.line_number(), {}};
    return {ScanStop::Kind::EndOfTable, reader.line_number(), {}};
}

RowField classify_field(std::string_view field)
{
    if (starts_with_ignoring_ascii_case(field, kNoPromptKey))
        return {field, FieldKey::NoPrompt, field.substr(kNoPromptKey.size())};
    if (starts_with_ignoring_ascii_case(field, kPromptKey))
        return {field, FieldKey::Prompt, field.substr(kPromptKey.size())};
    return {field, FieldKey::None, {}};
}

void fill_authinfo(std::string_view row, AUTHINFO *authinfo)
{
    for_each_row_field(row_content(row), [&](const RowField &field) {
        if (field.key == FieldKey::NoPrompt)
            replace_list(authinfo->nopromptgroups, field.value);
        else if (field.key == FieldKey::Prompt)
            replace_list(authinfo->promptgroups, field.value);
    });
}

bool find_program_entry(int table, const char *programName, std::size_t pnlen, AUTHINFO *authinfo)
{
    authinfo->promptgroups = nullptr;
    authinfo->nopromptgroups = nullptr;

    LineReader reader(table);
    const ScanStop stop = scan_for_program(reader, std::string_view(programName, pnlen));
    if (stop.kind != ScanStop::Kind::Found)
        return false;
    fill_authinfo(stop.line, authinfo);
    return true;
}

} // namespace tervanauth
