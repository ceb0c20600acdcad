#include "service_check.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

#include "decision.h"
#include "quoting.h"

namespace tervanauth::admin
{
namespace
{

constexpr std::string_view kModuleName = "pam_tervanauth.so";

struct ServiceLine {
    std::size_t number = 0;
    std::string type;    // without a leading "-"
    std::string control; // a word or a [...] group
    std::string module;
    std::vector<std::string> arguments;
};

// Splits a line as libpam does: words at white space, a "[" group kept whole.
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        const std::size_t start = i;
        if (line[i] == '[') {
            const auto close = line.find(']', i);
            i = close == std::string::npos ? line.size() : close + 1;
        }
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::vector<ServiceLine> module_lines(std::istream &in)
{
    std::vector<ServiceLine> lines;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        const std::size_t first = ++number;
        // A backslash at the end continues the line.
        while (!line.empty() && line.back() == '\\') {
            line.pop_back();
            std::string more;
            if (!std::getline(in, more))
                break;
            ++number;
            line += " " + more;
        }
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        auto words = words_of(line);
        if (words.size() < 3 || words[0].front() == '@')
            continue;
        ServiceLine entry;
        entry.number = first;
        entry.type = words[0].front() == '-' ? words[0].substr(1) : words[0];
        entry.control = words[1];
        entry.module = words[2];
        entry.arguments.assign(words.begin() + 3, words.end());
        lines.push_back(std::move(entry));
    }
    return lines;
}

bool names_this_module(const std::string &module)
{
    const auto slash = module.rfind('/');
    return std::string_view(module).substr(slash == std::string::npos ? 0 : slash + 1) ==
           kModuleName;
}

bool exists(const std::string &path)
{
    struct stat status {
    };
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

ServiceCheck check_service(const std::string &path, const std::string &module_dir)
{
    ServiceCheck out;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    const auto error = [&](std::size_t line, const char *code, std::string message) {
        out.findings.push_back({line, Severity::Error, std::move(message), code});
    };
    std::optional<std::pair<std::string, std::size_t>> first_listing; // type, line
    bool listed = false;
    for (const ServiceLine &line : module_lines(in)) {
        if (!names_this_module(line.module))
            continue;
        listed = true;
        if (first_listing) {
            const auto &[type, at] = *first_listing;
            error(line.number, "listed-again",
                  "pam_tervanauth is listed again (under " + line.type + ", first under " + type +
                      " at line " + std::to_string(at) +
                      "): each listing asks the caution again, and a second question on piped "
                      "input ends the application with status 7; list it once");
        } else
            first_listing.emplace(line.type, line.number);
        if (line.control == "sufficient" || line.control == "optional")
            error(line.number, "weak-control",
                  "control " + line.control +
                      ": a refusal or a declined caution no longer stops the application; use "
                      "required or requisite");

        const std::string module_path =
            line.module.front() == '/' ? line.module : module_dir + "/" + line.module;
        if (!exists(module_path))
            error(line.number, "no-module",
                  "module " + module_path +
                      " does not exist: libpam reports \"Module is unknown\" and the stack fails");

        std::vector<const char *> argv;
        for (const auto &argument : line.arguments)
            argv.push_back(argument.c_str());
        const ModuleArguments arguments =
            parse_module_arguments(static_cast<int>(argv.size()), argv.data());
        if (arguments.table_count < 1 || arguments.table_count > 2) {
            error(line.number, "table-count",
                  std::to_string(arguments.table_count) +
                      " tables: the module takes one or two, and refuses every request");
            continue;
        }
        const auto tables = arguments.tables();
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const std::string table = tables[i];
            const char *which = arguments.table_count == 1 ? "the table"
                                : i == 0                   ? "the local table"
                                                           : "the remote table";
            if (!is_absolute_table_path(table.c_str()))
                error(line.number, "relative-table",
                      std::string(which) + " " + quoted(table) +
                          " is not an absolute path: the module refuses every request");
            else if (!exists(table))
                error(line.number, "no-table",
                      std::string(which) + " " + table + " does not exist: the module refuses " +
                          (tables.size() == 1 ? "every request"
                           : i == 0           ? "every request outside SSH logins"
                                              : "every SSH login"));
            else
                out.tables.push_back(table);
        }
    }
    if (!listed)
        out.findings.push_back({0, Severity::Warning,
                                "the service does not name " + std::string(kModuleName),
                                "not-listed"});
    return out;
}

} // namespace tervanauth::admin
