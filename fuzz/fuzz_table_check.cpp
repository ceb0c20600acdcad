// The administrator's checks on arbitrary bytes: no crash, and the sorted
// table keeps every line and leaves no row unreachable.
#include "memory_table.h"
#include "table/table_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string table(reinterpret_cast<const char *>(data), size);
    tervanauth::admin::CheckOptions options;
    options.resolve_groups = false;

    const tervanauth::testing::MemoryTable file(table);
    (void)tervanauth::admin::check_table_lines(file.get(), options);
    file.rewind();
    const std::string sorted = tervanauth::admin::sorted_table(file.get());

    if (sorted_lines(sorted) != sorted_lines(table))
        std::abort();
    const tervanauth::testing::MemoryTable sorted_file(sorted);
    for (const auto &finding : tervanauth::admin::check_table_lines(sorted_file.get(), options))
        // The only error that begins so is an unreachable row.
        if (finding.severity == tervanauth::admin::Severity::Error &&
            finding.message.rfind("row for ", 0) == 0)
            std::abort();
    return 0;
}
