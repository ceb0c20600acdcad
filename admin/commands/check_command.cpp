#include "commands/check_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "access_table.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "stack/service_check.h"
#include "system/group_db.h"
#include "table/table_check.h"

namespace tervanauth::admin
{

namespace
{

std::optional<uid_t> parse_owner(const std::string &text)
{
    if (const auto user = user_by_name(text))
        return user->uid;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10)
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > static_cast<uid_t>(-1))
        return std::nullopt;
    return static_cast<uid_t>(value);
}

// The report, written as it goes: each file's findings once that file is
// judged (a table read to its end, or a service file), so that memory holds
// one file's findings at a time, then the summary.
class Report
{
  public:
    explicit Report(bool json) : json_(json)
    {
        if (json_)
            std::cout << "{\"findings\":[";
    }

    std::vector<std::pair<std::string, Finding>> findings; // file, finding: not yet written
    std::size_t tables = 0;
    std::size_t services = 0;
    LibpamRelease release = built_for_release(); // what services are read as
    std::vector<std::string> architectures;      // and for whose applications
    bool unreadable = false;
    bool readers_unknown = false; // of a service's stack: see ServiceCheck

    // Writes the findings gathered since the last call.
    void flush()
    {
        for (auto &[path, finding] : findings) {
            (finding.severity == Severity::Error ? errors_ : warnings_) += finding.count;
            if (json_) {
                std::cout << (written_ ? "," : "")
                          << json_text(
                                 Json{{"file", path},
                                      {"line", finding.line},
                                      {"level",
                                       finding.severity == Severity::Error ? "error" : "warning"},
                                      {"code", finding.code},
                                      {"message", finding.message}});
                written_ = true;
            } else {
                std::cout << finding_line(quoted_path(path), finding) << "\n";
            }
            if (finding.code == "read-error")
                read_errors_.emplace_back(path, std::move(finding));
        }
        findings.clear();
    }

    // The summary, and the exit status.
    int finish(bool strict)
    {
        flush();
        if (json_) {
            Json summary{{"tables", tables},
                         {"services", services},
                         {"errors", errors_},
                         {"warnings", warnings_}};
            if (services > 0) {
                summary["libpam"] = release_name(release);
                summary["architectures"] = architectures;
            }
            std::cout << "]," << json_text(summary).substr(1) << "\n";
        } else {
            std::cout << summary_line(*this, errors_, warnings_) << "\n";
        }
        // A file that could not be read is said where a redirected report
        // does not hide it, as compilers and visudo -c do.
        std::cout.flush();
        for (const auto &[path, finding] : read_errors_)
            std::cerr << "tervanauth-check: " << finding_line(quoted_path(path), finding) << "\n";
        if (unreadable || readers_unknown)
            return kTrouble;
        return errors_ > 0 || (strict && warnings_ > 0) ? kFindings : kClean;
    }

  private:
    static std::string summary_line(const Report &report, std::size_t errors, std::size_t warnings);

    bool json_;
    bool written_ = false;
    std::size_t errors_ = 0;
    std::size_t warnings_ = 0;
    std::vector<std::pair<std::string, Finding>> read_errors_;
};

void unreadable_into(Report &report, const std::string &path, std::string message)
{
    report.findings.emplace_back(path,
                                 Finding{0, Severity::Error, std::move(message), "read-error"});
    report.unreadable = true;
}

void check_table_into(const std::string &path, const CheckOptions &options, Report &report)
{
    ++report.tables;
    // One descriptor for both the access checks and the lines: what is
    // judged is what is read, whatever happens to the path meanwhile.
    tervanauth::TableOpenError why = tervanauth::TableOpenError::None;
    const auto table = tervanauth::open_table(path.c_str(), &why);
    struct stat status {
    };
    if (!table) {
        const int failure = errno;
        if (why == tervanauth::TableOpenError::NotRegularFile)
            for (auto &finding : check_table_access(path, options))
                report.findings.emplace_back(path, std::move(finding));
        else
            unreadable_into(report, path, "cannot read: " + error_text(failure));
        return;
    }
    if (::fstat(table.get(), &status) != 0) {
        unreadable_into(report, path, "cannot read: " + error_text(errno));
        return;
    }
    if (options.judge_access)
        for (auto &finding : check_table_access(path, status, options))
            report.findings.emplace_back(path, std::move(finding));
    // Half a table proves nothing: its lines' findings come only with its end,
    // and a read error instead fails the run.
    try {
        for (auto &finding : check_table_lines(table.get(), options))
            report.findings.emplace_back(path, std::move(finding));
    } catch (const TableReadError &failure) {
        unreadable_into(report, path, failure.what());
    }
}

// "a", "a and b", "a, b and c".
std::string join_words(const std::vector<std::string> &words)
{
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return out;
}

std::string Report::summary_line(const Report &report, std::size_t errors, std::size_t warnings)
{
    std::string what = std::to_string(report.tables) + (report.tables == 1 ? " table" : " tables");
    if (report.services > 0)
        what = std::to_string(report.services) +
               (report.services == 1 ? " service and " : " services and ") + what;
    std::string line = what + " checked: " + std::to_string(errors) +
                       (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
                       (warnings == 1 ? " warning" : " warnings");
    if (report.services > 0)
        line += " (services read as " + std::string(release_name(report.release)) +
                " reads them, for " + join_words(report.architectures) + " applications)";
    return line;
}

} // namespace

int check(const CommandLine &line)
{
    CheckOptions options;
    options.resolve_groups = line.resolve;
    options.judge_access = !line.content_only;
    if (line.owner) {
        const auto owner = parse_owner(*line.owner);
        if (!owner)
            return usage_error("no such user: " + in_quotes(*line.owner));
        options.owner = *owner;
    }
    Report report(line.format == "json");
    if (line.mode == Mode::Service) {
        // A table named on several module lines or by several services is
        // checked, reported and counted once.
        std::set<std::string> checked_tables;
        Libpam libpam;
        libpam.module_dir = TERVANAUTH_PAM_MODULE_DIR;
        libpam.owner = options.owner;
        if (line.libpam)
            libpam.release = *release_named(*line.libpam);
        report.release = libpam.release;
        const std::vector<Libpam> libpams = installed_libpams(libpam);
        for (const auto &each : libpams)
            report.architectures.push_back(each.loader.architecture);
        for (const auto &service : line.operands) {
            ++report.services;
            try {
                ServiceCheck checked = check_service_for_each(service, libpams);
                report.readers_unknown = report.readers_unknown || checked.readers_unknown;
                for (auto &finding : checked.findings)
                    report.findings.push_back(std::move(finding));
                report.flush();
                for (const auto &table : checked.tables)
                    if (checked_tables.insert(table).second) {
                        check_table_into(table, options, report);
                        report.flush();
                    }
            } catch (const ServiceReadError &failure) {
                unreadable_into(report, service, failure.what());
            }
        }
    } else {
        for (const auto &table : line.operands) {
            check_table_into(table, options, report);
            report.flush();
        }
    }
    return report.finish(line.strict);
}

} // namespace tervanauth::admin
