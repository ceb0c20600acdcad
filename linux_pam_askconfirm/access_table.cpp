#include "access_table.h"

#include "ascii.h"
#include "c_string.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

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

std::optional<RowParts> split_row(std::string_view content)
{
    const auto tab = content.find('\t');
    if (tab == std::string_view::npos)
        return std::nullopt;
    // Built from pointers, not substr: the module throws nothing.
    return RowParts{{content.data(), tab}, {content.data() + tab, content.size() - tab}};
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

} // namespace tervanauth
