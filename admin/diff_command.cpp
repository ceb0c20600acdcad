/*
 * Holds access decisions against each other: diff compares two tables for a population of users,
 * and expect compares a file of expected verdicts with what the module decides. Both refuse
 * relative table paths before they decide anything. Results go to standard output and a closing
 * count to standard error, so the results can be piped on their own. The exit status tells a clean
 * outcome from findings.
 */
#include "diff_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "explain.h"
#include "file_descriptor.h"
#include "listing.h"
#include "name_cache.h"
#include "quoting.h"
#include "read_as.h"
#include "read_file.h"
#include "review_command.h"
#include "service_line.h"
#include "tool_output.h"

namespace tervanauth::admin
{
namespace
{

// The module arguments of --expect: the operands after FILE.
std::vector<std::string> rule_arguments(const CommandLine &line)
{
    // FILE is operand 0, so at least one operand must be there; with FILE alone the list is empty.
    return {line.operands.begin() + 1, line.operands.end()};
}

} // namespace

int diff(const CommandLine &line)
{
    const std::string &old_table = line.operands[0];
    const std::string &new_table = line.operands[1];
    if (const auto relative = relative_table({old_table, new_table}))
        return fail(*relative);
    // The population is gathered before any output, so an exception here leaves no opened JSON
    // array or lone CSV header behind.
    const auto users = review_population(line);
    const std::string format = line.format.value_or("text");
    // Each change is written as it is found.
    const char *separator = "\n  ";
    std::function<void(const Change &)> write;
    if (format == "json") {
        // One record a line, as --list-all writes them.
        std::cout << "[";
        // The separator is captured by reference and changed after the first record: that one
        // follows a bare newline, later ones a comma, so the array needs no count in advance and
        // gets no trailing comma.
        write = [&](const Change &change) {
            std::cout << separator
                      << json_text(Json{{"user", change.user},
                                        {"program", change.program},
                                        {"before", verdict_name(change.before)},
                                        {"after", verdict_name(change.after)},
                                        {"grows", grows(change)},
                                        {"before_line", change.before_line},
                                        {"after_line", change.after_line},
                                        {"before_item", change.before_item},
                                        {"after_item", change.after_item}});
            separator = ",\n  ";
        };
    } else if (format == "csv") {
        std::cout << "user,program,before,after,before_line,after_line\r\n";
        write = [](const Change &change) {
            std::cout << csv_field(change.user) << "," << csv_field(change.program) << ","
                      << verdict_name(change.before) << "," << verdict_name(change.after) << ","
                      << change.before_line << "," << change.after_line << "\r\n";
        };
    } else {
        write = [](const Change &change) { std::cout << change_line(change) << "\n"; };
    }
    const ChangeCount count = each_access_change(old_table, new_table, users, write);
    // The opening bracket is already out: no changes give "[]", otherwise a newline follows the
    // last record before the bracket closes.
    if (format == "json")
        std::cout << (count.changes == 0 ? "" : "\n") << "]\n";
    std::cerr << "tervanauth-check: " << changes_summary(count, users.size()) << "\n";
    // Buffered output may fail only when it is flushed, as on a full disk. Testing the stream
    // before the flush could report success for a list cut short.
    std::cout.flush();
    if (!std::cout)
        return fail("cannot write the changes");
    // Three changes of which none grows access return kClean with this option, and kFindings
    // without it.
    if (line.fail_on_growth)
        return count.growing > 0 ? kFindings : kClean;
    return count.changes == 0 ? kClean : kFindings;
}

int expect(const CommandLine &line)
{
    const std::string &path = line.operands[0];
    const ModuleSetting setting = module_setting(rule_arguments(line));
    if (const auto relative = relative_table(setting.tables))
        return fail(*relative);
    // The limit is 64 << 20, or 67108864 bytes.
    const std::string text = read_named_file(path, std::size_t{64} << 20);

    // Rules are decided only after the whole file is parsed, so each keeps its line number for the
    // message.
    struct Rule {
        std::size_t line;
        std::string user, program;
        Verdict verdict;
        bool remote;
    };
    std::vector<Rule> rules;
    bool unreadable = false;
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string rule_text; std::getline(lines, rule_text);) {
        // Counted before blank and comment lines are skipped, so that messages show the line's
        // place in the file.
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line.
        const auto hash = rule_text.find('#');
        std::istringstream words(rule_text.substr(0, hash));
        std::vector<std::string> word;
        for (std::string w; words >> w;)
            word.push_back(w);
        if (word.empty())
            continue;
        const auto verdict_of = [](const std::string &name) -> std::optional<Verdict> {
            if (name == "granted")
                return Verdict::Granted;
            if (name == "caution")
                return Verdict::Caution;
            if (name == "refused")
                return Verdict::Refused;
            return std::nullopt;
        };
        // A line of fewer than three words never reaches word[2]; it gets no verdict and so does
        // not fit.
        const auto verdict = word.size() >= 3 ? verdict_of(word[2]) : std::nullopt;
        const bool fits =
            (word.size() == 3 || (word.size() == 4 && word[3] == "remote")) && verdict;
        if (!fits) {
            std::cerr << quoted_path(path) << ":" << number
                      << ": error: not a rule: USER PROGRAM granted|caution|refused [remote]\n";
            // Parsing goes on after a bad line, so one run names them all; the check below then
            // stops before any rule is decided.
            unreadable = true;
            continue;
        }
        rules.push_back({number, word[0], word[1], *verdict, word.size() == 4});
    }
    if (unreadable)
        return kTrouble;
    std::size_t failed = 0;
    for (const auto &rule : rules) {
        const Explanation explained =
            explain_decision(rule.user, rule.program, rule.remote, setting);
        if (explained.verdict == rule.verdict)
            continue;
        ++failed;
        std::cout << quoted_path(path) << ":" << rule.line << ": " << rule.user << " "
                  << rule.program << (rule.remote ? " (remote)" : "") << ": expected "
                  << verdict_name(rule.verdict) << ", the module decides "
                  << verdict_name(explained.verdict)
                  << (explained.reasons.empty() ? "" : ": " + explained.reasons.back()) << "\n";
    }
    // Five rules with one failure print "4 of 5 rules hold". A file with no rules prints "0 of 0"
    // and counts as clean.
    std::cerr << "tervanauth-check: " << rules.size() - failed << " of " << rules.size()
              << " rules hold\n";
    return failed == 0 ? kClean : kFindings;
}

} // namespace tervanauth::admin
