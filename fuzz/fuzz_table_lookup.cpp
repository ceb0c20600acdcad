// Table lookup against a plain libc reading of the same rules: strncmp for the
// ordered scan, strtok_r and strncasecmp for the fields. Any difference in the
// row found or in its two lists aborts.
//
// Input: one byte giving the program name's length (mod 80), the name (NUL
// bytes become 'x': a program name is a C string), then the table.
#include "access_table.h"
#include "memory_table.h"
#include "program_entry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace
{

struct Expected {
    std::optional<std::string> nopromptgroups;
    std::optional<std::string> promptgroups;
};

std::vector<std::string> split_lines(const std::string &table)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        end = end == std::string::npos ? table.size() : end + 1;
        lines.push_back(table.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::optional<Expected> reference_lookup(const std::string &table, const std::string &name)
{
    for (std::string line : split_lines(table)) {
        if (line[0] == '#')
            continue;
        const int order = std::strncmp(line.c_str(), name.c_str(), name.size());
        if (order > 0)
            return std::nullopt;
        if (order < 0 || std::strlen(line.c_str()) <= name.size() || line[name.size()] != '\t')
            continue;
        line[std::strcspn(line.c_str(), "\r\n")] = '\0';
        Expected row;
        char *state = nullptr;
        char *field = strtok_r(line.data(), "\t", &state); // the name
        while ((field = strtok_r(nullptr, "\t", &state)) != nullptr) {
            if (strncasecmp(field, "NOPROMPTGROUPS=", 15) == 0)
                row.nopromptgroups = field + 15;
            if (strncasecmp(field, "PROMPTGROUPS=", 13) == 0)
                row.promptgroups = field + 13;
        }
        return row;
    }
    return std::nullopt;
}

bool same(const char *list, const std::optional<std::string> &expected)
{
    return list == nullptr ? !expected : expected && *expected == list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t name_length = std::min<std::size_t>(data[0] % 80, size - 1);
    std::string name(reinterpret_cast<const char *>(data + 1), name_length);
    for (char &c : name)
        if (c == '\0')
            c = 'x';
    std::string table(reinterpret_cast<const char *>(data + 1 + name_length),
                      size - 1 - name_length);

    const tervanauth::testing::MemoryTable file(table);
    tervanauth::ScopedAuthInfo row;
    const bool found =
        tervanauth::find_program_entry(file.get(), name.c_str(), name.size(), row.get());

    const auto expected = reference_lookup(table, name);
    if (found != expected.has_value())
        std::abort();
    if (!found && (row->promptgroups != nullptr || row->nopromptgroups != nullptr))
        std::abort();
    if (found && (!same(row->nopromptgroups, expected->nopromptgroups) ||
                  !same(row->promptgroups, expected->promptgroups)))
        std::abort();
    return 0;
}
