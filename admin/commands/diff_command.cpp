#include "commands/diff_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "commands/command_line.h"
#include "commands/service_line.h"
#include "file_descriptor.h"
#include "group_list.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "review/explain.h"
#include "review/listing.h"
#include "review/rule_diff.h"
#include "system/group_db.h"
#include "system/name_cache.h"
#include "system/read_as.h"
#include "system/read_file.h"

namespace tervanauth::admin
{
namespace
{

// Why the module decides as it does, in a line: the deciding reason, and
// for a table the user cannot read, that first.
std::string explained_why(const Explanation &explained)
{
    if (explained.reasons.empty())
        return "";
    if (explained.unreadable && explained.reasons.size() >= 2)
        return explained.reasons[0] + "; " + explained.reasons[1];
    return explained.reasons.back();
}

// The module arguments of --expect: the operands after FILE.
std::vector<std::string> rule_arguments(const CommandLine &line)
{
    return {line.operands.begin() + 1, line.operands.end()};
}

// Whether mv would give the new table the readers the old one has: the same
// owner, group and mode, and an access ACL on neither. Then the view of it
// as moved is the view of it in the old one's place, and is not asked again.
bool same_readers(const std::string &old_table, const std::string &new_table)
{
    struct stat old_status {
    };
    struct stat new_status {
    };
    const auto has_acl = [](const std::string &path) {
        return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 ||
               (errno != ENODATA && errno != ENOTSUP);
    };
    return ::stat(old_table.c_str(), &old_status) == 0 &&
           ::stat(new_table.c_str(), &new_status) == 0 && old_status.st_uid == new_status.st_uid &&
           old_status.st_gid == new_status.st_gid && old_status.st_mode == new_status.st_mode &&
           !has_acl(old_table) && !has_acl(new_table);
}

} // namespace

int diff(const CommandLine &line)
{
    // The operands are files to compare, not module arguments: a candidate
    // in the working directory is named as the shell names it.
    const std::string old_table = std::filesystem::absolute(line.operands[0]).string();
    const std::string new_table = std::filesystem::absolute(line.operands[1]).string();
    NameCache names;
    const auto users = review_population({line.users_file, line.users_from_groups}, names);
    const std::string format = line.format.value_or("text");
    // The rules first: what every member of each group is given, which
    // holds for every user the groups reach, enumerated or not.
    // Who can read each version is part of the rules: a group's members who
    // cannot read the old table and can read the new one as mv installs it
    // are given what its lines say.
    // The site's install step may name the mode and group it gives the
    // table (install -m, a configuration tool's copy): then that, not mv,
    // is how the candidate is installed.
    std::optional<InstallMode> install;
    if (line.install_mode) {
        struct stat old_status {
        };
        install =
            InstallMode{0, ::stat(old_table.c_str(), &old_status) == 0 ? old_status.st_gid : 0,
                        static_cast<mode_t>(std::stoul(*line.install_mode, nullptr, 8))};
        if (line.install_group) {
            std::optional<gid_t> group = parse_group_id(*line.install_group);
            if (!group)
                if (const auto entry = group_by_name(*line.install_group))
                    group = entry->gid;
            if (!group)
                return usage_error("no such group: " + in_quotes(*line.install_group));
            install->group = *group;
        }
    }
    const bool moved_alike = !install && same_readers(old_table, new_table);
    RuleReaders readers = installed_readers(old_table, new_table, install);
    if (moved_alike)
        readers.new_table = readers.old_table;
    const std::vector<RuleChange> rules = rule_changes(old_table, new_table, names, &readers);
    // Then each change is written as it is found: the users the name
    // service knows, as an illustration of the rules (and of a change of who
    // can read the table, which no rule shows).
    const char *separator = "\n  ";
    // `kind`: "user" for the candidate judged in the old table's place,
    // "user-as-moved" for a growth only its own owner, mode and ACL give
    // there.
    std::function<void(const Change &, const char *kind)> write;
    if (format == "json") {
        // One record a line, as --list-all writes them.
        std::cout << "[";
        for (const auto &rule : rules) {
            std::cout << separator
                      << json_text(Json{{"kind", "rule"},
                                        {"group", rule.group.name},
                                        {"gid", rule.group.gid ? Json(*rule.group.gid) : Json()},
                                        {"known_group", rule.group.known},
                                        {"program", rule.program},
                                        {"before", verdict_name(rule.before)},
                                        {"after", verdict_name(rule.after)},
                                        {"grows", grows(rule)},
                                        {"before_line", rule.before_line},
                                        {"after_line", rule.after_line}});
            separator = ",\n  ";
        }
        write = [&](const Change &change, const char *kind) {
            std::cout << separator
                      << json_text(Json{{"kind", kind},
                                        {"user", change.user},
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
        std::cout << "kind,name,program,before,after,grows,before_line,after_line\r\n";
        for (const auto &rule : rules)
            std::cout << "rule," << csv_field(rule.group.name) << "," << csv_field(rule.program)
                      << "," << verdict_name(rule.before) << "," << verdict_name(rule.after) << ","
                      << (grows(rule) ? "true" : "false") << "," << rule.before_line << ","
                      << rule.after_line << "\r\n";
        write = [](const Change &change, const char *kind) {
            std::cout << kind << "," << csv_field(change.user) << "," << csv_field(change.program)
                      << "," << verdict_name(change.before) << "," << verdict_name(change.after)
                      << "," << (grows(change) ? "true" : "false") << "," << change.before_line
                      << "," << change.after_line << "\r\n";
        };
    } else {
        for (const auto &rule : rules)
            std::cout << rule_change_line(rule) << "\n";
        const std::string second_view =
            install ? " [as installed with mode " + mode_text(install->mode) + "]"
                    : " [installed by mv, with its own owner, mode and ACL]";
        write = [second_view](const Change &change, const char *kind) {
            std::cout << change_line(change)
                      << (std::string_view(kind) == "user" ? "" : second_view) << "\n";
        };
    }
    // The candidate is judged as it will be installed: in the old table's
    // place, with its owner, mode and directories, so that a copy kept where
    // the users cannot read it (root's home, a checkout made under umask 077)
    // hides no growth.
    std::set<std::pair<std::string, std::string>> grown; // user, program
    const ChangeCount count = each_access_change(
        old_table, new_table, users, names,
        [&](const Change &change) {
            if (grows(change))
                grown.emplace(change.user, change.program);
            write(change, "user");
        },
        old_table);
    // And as mv installs it, with its own owner, mode and ACL in that place:
    // a growth only that view shows (a 0644 candidate for a 0640 table, kept
    // where no user can read it) is written and counted too.
    std::size_t standing_growth = 0;
    if (!moved_alike)
        (void)each_access_change(
            old_table, new_table, users, names,
            [&](const Change &change) {
                if (grows(change) && grown.count({change.user, change.program}) == 0) {
                    ++standing_growth;
                    write(change, install ? "user-as-installed" : "user-as-moved");
                }
            },
            old_table, true, install);
    std::size_t rule_growth = 0;
    for (const auto &rule : rules)
        rule_growth += grows(rule) ? std::size_t{1} : 0;
    if (format == "json")
        std::cout << (count.changes == 0 && rules.empty() && standing_growth == 0 ? "" : "\n")
                  << "]\n";
    std::cerr << "tervanauth-check: " << rule_changes_summary(rules)
              << ", for every member of the groups; " << changes_summary(count, users.size())
              << " the name service knows\n";
    std::cerr << "tervanauth-check: " << quoted_path(line.operands[1])
              << " is judged as installed in the place of " << quoted_path(line.operands[0])
              << ", with its owner and mode, and "
              << (install ? "as installed there with mode " + mode_text(install->mode)
                          : std::string("as mv installs it there, with its own"))
              << (standing_growth == 0 ? ""
                                       : " (" + std::to_string(standing_growth) + " more growth" +
                                             (standing_growth == 1 ? "" : "s") + " that way)")
              << "\n";
    std::cout.flush();
    if (!std::cout)
        return fail("cannot write the changes");
    if (count.old_unreadable > 0)
        std::cerr << "tervanauth-check: " << users_text(count.old_unreadable) << " cannot read "
                  << quoted_path(line.operands[0]) << ": the module refuses them by either table\n";
    // A review that could not tell who reads the table, or in which no one
    // can, has judged nothing it can stand for: it is never a pass.
    // Where the old table's own mode keeps them out (a table only root's
    // applications read), its place is a real one, and the rules above say
    // what a candidate changes; where a directory does, it is not.
    const ReadAnswer others =
        read_answer_as({"", static_cast<uid_t>(-2), static_cast<gid_t>(-2)}, {}, old_table);
    const bool place_shuts_out = others.readable == Readable::No && others.denied_at != old_table;
    if (!users.empty() && count.old_unreadable == users.size() && place_shuts_out)
        return fail("no user can read " + quoted_path(line.operands[0]) +
                    " where it stands, so nothing is judged: compare against the installed "
                    "table, or keep the files where the users can read them");
    if (count.old_not_known > 0)
        return fail("whether " + users_text(count.old_not_known) + " can read " +
                    quoted_path(line.operands[0]) +
                    " cannot be told without root: run the review as root");
    const bool clean = line.fail_on_growth
                           ? rule_growth == 0 && count.growing == 0 && standing_growth == 0
                           : rules.empty() && count.changes == 0 && standing_growth == 0;
    // Where who of a group can read a table could not be told, the lines
    // decided for them: a change that shows nothing else is then no pass.
    if (clean && *readers.untold)
        return fail("whether the members of the groups the tables name can read them cannot be "
                    "told without root: run the review as root");
    return clean ? kClean : kFindings;
}

int expect(const CommandLine &line)
{
    const std::string &path = line.operands[0];
    const ModuleSetting setting = module_setting(rule_arguments(line));
    if (const auto relative = relative_table(setting.tables))
        return fail(*relative);
    const std::string text = read_named_file(path, std::size_t{64} << 20);

    // A rule about a user, or with "@GROUP" about every member of a group:
    // what a member of that group alone is given, by the tables' lines.
    struct Rule {
        std::size_t line;
        std::string user, program;
        Verdict verdict;
        bool remote;
        std::optional<RuleGroup> group;
    };
    NameCache names;
    std::vector<Rule> rules;
    bool unreadable = false;
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string rule_text; std::getline(lines, rule_text);) {
        ++number;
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
        const auto verdict = word.size() >= 3 ? verdict_of(word[2]) : std::nullopt;
        const bool fits =
            (word.size() == 3 || (word.size() == 4 && word[3] == "remote")) && verdict;
        if (!fits) {
            std::cerr << quoted_path(path) << ":" << number
                      << ": error: not a rule: USER|@GROUP PROGRAM granted|caution|refused "
                         "[remote]\n";
            unreadable = true;
            continue;
        }
        // A rule about nobody can never fail: a misspelt user or group would
        // turn "must never run" into a rule that always holds.
        if (word[0].size() > 1 && word[0][0] == '@') {
            auto group = rule_group(word[0].substr(1), names);
            if (!group) {
                std::cerr << quoted_path(path) << ":" << number << ": error: no such group "
                          << in_quotes(word[0].substr(1)) << "\n";
                unreadable = true;
                continue;
            }
            rules.push_back(
                {number, word[0], word[1], *verdict, word.size() == 4, std::move(group)});
            continue;
        }
        if (!user_by_name(word[0])) {
            std::cerr << quoted_path(path) << ":" << number << ": error: no such user "
                      << in_quotes(word[0]) << "\n";
            unreadable = true;
            continue;
        }
        rules.push_back({number, word[0], word[1], *verdict, word.size() == 4, std::nullopt});
    }
    if (unreadable)
        return kTrouble;
    // A program no table names is refused by every table: a rule that it is
    // refused holds whatever the tables say, so a misspelt one is said.
    std::set<std::string, std::less<>> named;
    std::size_t warnings = 0;
    for (const auto &table : setting.tables) {
        try {
            for (auto &program : program_names(table))
                named.insert(std::move(program));
        } catch (const std::runtime_error &why) {
            // A table that cannot be read names nothing: the module refuses
            // by it, and the rules are decided so; a misspelt path is said.
            ++warnings;
            std::cerr << "tervanauth-check: warning: " << why.what()
                      << ": the module refuses every program by it\n";
        }
    }
    for (const auto &rule : rules)
        if (named.count(rule.program) == 0) {
            ++warnings;
            std::cerr << quoted_path(path) << ":" << rule.line << ": warning: no table names "
                      << in_quotes(rule.program) << ": every table refuses it\n";
        }
    // A file of no rule passes whatever the tables say.
    if (rules.empty()) {
        ++warnings;
        std::cerr << quoted_path(path) << ": warning: no rule: nothing is held\n";
    }
    std::size_t failed = 0;
    for (const auto &rule : rules) {
        if (rule.group) {
            // Who can read the table is the group's as much as the lines:
            // a member who cannot is refused (--content-only: the lines).
            const MemberVerdict given = given_to_member_of(
                setting.tables, rule.remote, rule.program, *rule.group, names, line.content_only);
            if (given.verdict == rule.verdict)
                continue;
            ++failed;
            std::cout << quoted_path(path) << ":" << rule.line << ": " << rule.user << " "
                      << rule.program << (rule.remote ? " (remote)" : "") << ": expected "
                      << verdict_name(rule.verdict) << " for a member of "
                      << shown_name(rule.group->name) << " alone, the module decides "
                      << verdict_name(given.verdict)
                      << (given.unreadable.empty()
                              ? std::string()
                              : ": a member cannot read " + quoted_path(given.unreadable) +
                                    " (by its lines: " + verdict_name(given.by_lines) + ")")
                      << "\n";
            continue;
        }
        const Explanation explained =
            explain_decision(rule.user, rule.program, rule.remote, setting);
        // --content-only judges the lines, as every user could read the
        // tables: candidates in a checkout the users cannot reach.
        const Verdict decided = line.content_only ? explained.by_lines : explained.verdict;
        if (decided == rule.verdict) {
            // A rule that holds only because the user cannot read the table
            // where it stands says nothing of the table's lines.
            if (explained.unreadable && explained.by_lines != rule.verdict) {
                ++warnings;
                std::cerr << quoted_path(path) << ":" << rule.line << ": warning: holds only "
                          << "because " << *explained.unreadable
                          << " where it stands (by its lines: " << verdict_name(explained.by_lines)
                          << "; --content-only judges the lines alone)\n";
            }
            continue;
        }
        ++failed;
        std::cout << quoted_path(path) << ":" << rule.line << ": " << rule.user << " "
                  << rule.program << (rule.remote ? " (remote)" : "") << ": expected "
                  << verdict_name(rule.verdict) << ", the module decides " << verdict_name(decided)
                  << ": "
                  << (line.content_only && explained.unreadable ? explained.reasons[1]
                                                                : explained_why(explained))
                  << "\n";
    }
    std::cerr << "tervanauth-check: " << rules.size() - failed << " of " << rules.size()
              << (rules.size() == 1 ? " rule holds" : " rules hold")
              << (warnings == 0 ? ""
                                : ", " + std::to_string(warnings) +
                                      (warnings == 1 ? " warning" : " warnings"))
              << "\n";
    return failed == 0 && (!line.strict || warnings == 0) ? kClean : kFindings;
}

} // namespace tervanauth::admin
