#include "commands/review_command.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/service_line.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "review/explain.h"
#include "review/listing.h"
#include "system/group_db.h"
#include "system/name_cache.h"
#include "system/read_as.h"
#include "system/read_file.h"
#include "table/table_check.h"

namespace tervanauth::admin
{
namespace
{

// The errors of the listed tables, on standard error: a review of a broken
// table would list what the module does with a table nobody meant.
bool report_table_errors(const std::vector<std::string> &tables)
{
    bool any = false;
    CheckOptions options;
    options.resolve_groups = false;
    for (const auto &table : tables) {
        const auto file = open_or_report(table);
        if (!file) {
            any = true;
            continue;
        }
        try {
            for (const auto &finding : check_table_lines(file.get(), options))
                if (finding.severity == Severity::Error) {
                    std::cerr << finding_line(quoted_path(table), finding) << "\n";
                    any = true;
                }
        } catch (const TableReadError &failure) {
            std::cerr << quoted_path(table) << ": error: " << failure.what() << "\n";
            any = true;
        }
    }
    return any;
}

// The users a listing leaves out because they cannot read `table` where it
// stands (the module refuses them), by name, and how many it could not tell
// about; on standard error.
void say_left_out(const std::string &table, const std::vector<std::string> &left_out,
                  std::size_t not_known)
{
    constexpr std::size_t kNamed = 10;
    if (!left_out.empty()) {
        std::string named;
        for (std::size_t i = 0; i < left_out.size() && i < kNamed; ++i)
            named += (i == 0 ? "" : ", ") + left_out[i];
        if (left_out.size() > kNamed)
            named += " and " + std::to_string(left_out.size() - kNamed) + " more";
        std::cerr << "tervanauth-check: " << users_text(left_out.size())
                  << " left out, who cannot read " << quoted_path(table)
                  << " (the module refuses them): " << named << "\n";
    }
    if (not_known > 0)
        std::cerr << "tervanauth-check: whether " << users_text(not_known) << " can read "
                  << quoted_path(table) << " cannot be told without root: listed by its rows\n";
}

// Every user of the population against every program, for an access review:
// each table read for each program once, each user's entry and group list
// and each distinct group looked up once, each line written as it is found.
} // namespace

int list_all(const CommandLine &line)
{
    const ModuleSetting setting = request_of(line, 0).setting;
    const std::vector<std::string> &tables = setting.tables;
    if (const auto relative = relative_table(tables))
        return fail(*relative);
    const bool broken = report_table_errors(tables);
    NameCache names;
    const auto users = review_population({line.users_file, line.users_from_groups}, names);
    std::cerr << "tervanauth-check: membership: " << membership_rule(setting.grouplist) << "\n";
    const bool json = line.format == "json";
    const char *separator = "\n  ";
    if (json)
        std::cout << "[";
    else
        std::cout << "login,program,user,access,table,line\r\n";
    bool any = false;
    std::vector<ListMatch> given;
    std::string out; // one user's lines, written at once
    for (const bool remote : views_of(tables, false)) {
        const AccessReview review(tables, remote, names);
        const char *login = remote ? "remote" : "local";
        // Each field is quoted once, not once for each user and program.
        std::vector<std::string> programs;
        for (std::size_t i = 0; i < review.programs(); ++i)
            programs.push_back(csv_field(review.program(i)));
        const std::string table = csv_field(review.table());
        std::vector<std::string> left_out;
        std::size_t not_known = 0;
        for (const auto &user : users) {
            auto &answers = names.answers(user);
            const Readable readable =
                answers.entry ? can_read_as(*answers.entry, review.table(),
                                            [&] { return NameCache::group_list(answers); })
                              : Readable::Yes;
            if (readable == Readable::No) {
                left_out.push_back(user);
                continue;
            }
            if (readable == Readable::NotKnown)
                ++not_known;
            review.decide(user, given);
            const std::string user_field = csv_field(user);
            out.clear();
            for (std::size_t i = 0; i < given.size(); ++i) {
                if (given[i].verdict == Verdict::Refused)
                    continue;
                any = true;
                if (json) {
                    out += separator;
                    out += json_text(Json{{"login", login},
                                          {"program", review.program(i)},
                                          {"user", user},
                                          {"access", verdict_name(given[i].verdict)},
                                          {"table", review.table()},
                                          {"line", review.line(i)}});
                    separator = ",\n  ";
                } else {
                    out += login;
                    out += ',';
                    out += programs[i];
                    out += ',';
                    out += user_field;
                    out += ',';
                    out += verdict_name(given[i].verdict);
                    out += ',';
                    out += table;
                    out += ',';
                    out += std::to_string(review.line(i));
                    out += "\r\n";
                }
            }
            std::cout << out;
        }
        say_left_out(review.table(), left_out, not_known);
    }
    if (json)
        std::cout << (any ? "\n" : "") << "]\n";
    std::cerr << "tervanauth-check: " << names.users_looked_up() << " users and "
              << names.groups_looked_up() << " distinct groups looked up\n";
    std::cout.flush();
    if (!std::cout)
        return fail("cannot write the review");
    return broken ? kFindings : kClean;
}

} // namespace tervanauth::admin
