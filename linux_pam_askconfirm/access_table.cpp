#include "access_table.h"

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
    list = strndup(value.data(), value.size());
}

} // namespace

FilePtr open_table(const char *path, TableOpenError *error)
{
    TableOpenError ignored = TableOpenError::None;
    TableOpenError &why = error != nullptr ? *error : ignored;
    why = TableOpenError::CannotOpen;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat status {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (S_ISREG(status.st_mode) == 0)
            why = TableOpenError::NotRegularFile;
        ::close(fd);
        return nullptr;
    }
    FilePtr table(::fdopen(fd, "r"));
    if (!table) {
        ::close(fd);
        return nullptr;
    }
    why = TableOpenError::None;
    return table;
}

LineReader::~LineReader()
{
    std::free(buffer_);
}

// Moves the unreturned bytes to the front and reads more behind them, growing
// the buffer when a line fills it. False when nothing more can be read.
bool LineReader::refill()
{
    if (at_end_)
        return false;
    if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == capacity_) {
        const std::size_t grown = capacity_ == 0 ? kBlockSize : capacity_ * 2;
        char *larger = static_cast<char *>(std::realloc(buffer_, grown));
        if (larger == nullptr)
            return false;
        buffer_ = larger;
        capacity_ = grown;
    }
    const std::size_t got = std::fread(buffer_ + end_, 1, capacity_ - end_, stream_);
    end_ += got;
    if (got == 0)
        at_end_ = true; // the end of the stream, or a read error: the same to the scan
    return got > 0;
}

std::optional<std::string_view> LineReader::next()
{
    std::size_t searched = begin_;
    for (;;) {
        const void *newline =
            end_ > searched ? std::memchr(buffer_ + searched, '\n', end_ - searched) : nullptr;
        if (newline != nullptr) {
            const std::size_t line_end =
                static_cast<std::size_t>(static_cast<const char *>(newline) - buffer_) + 1;
            const std::string_view line(buffer_ + begin_, line_end - begin_);
            begin_ = line_end;
            ++line_number_;
            return line;
        }
        searched = end_ - begin_; // where the search goes on once refilled
        if (!refill()) {
            if (begin_ == end_ || !at_end_)
                return std::nullopt;
            const std::string_view last(buffer_ + begin_, end_ - begin_);
            begin_ = end_;
            ++line_number_;
            return last;
        }
    }
}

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

std::string_view row_content(std::string_view line)
{
    const auto end = line.find_first_of(std::string_view("\r\n\0", 3));
    return end == std::string_view::npos ? line : line.substr(0, end);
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
        if (order == Order::Same && name.size() < line->size() && (*line)[name.size()] == '\t')
            return {ScanStop::Kind::Found, reader.line_number(), *line};
    }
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

bool find_program_entry(std::FILE *table, const char *programName, std::size_t pnlen,
                        AUTHINFO *authinfo)
{
    authinfo->promptgroups = nullptr;
    authinfo->nopromptgroups = nullptr;

    LineReader reader(table);
    const ScanStop stop = scan_for_program(reader, std::string_view(programName, pnlen));
    if (stop.kind != ScanStop::Kind::Found)
        return false;
    for_each_row_field(row_content(stop.line), [&](const RowField &field) {
        if (field.key == FieldKey::NoPrompt)
            replace_list(authinfo->nopromptgroups, field.value);
        else if (field.key == FieldKey::Prompt)
            replace_list(authinfo->promptgroups, field.value);
    });
    return true;
}

} // namespace tervanauth
