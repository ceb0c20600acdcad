/*
 * Reports problems in an access table as findings and can also return the table sorted. One path
 * reads the table from a descriptor line by line: a LineChecker stores a copy of each line, tests
 * its bytes, and for rows goes on to name, reachability, fields, lists and items, judging a row
 * against the lines before it. A second path judges the file's kind, owner, mode and directory
 * from its path, without reading its lines. The sorting path groups comments with the line that
 * follows them and orders those groups by key. Both readers ask for a read error after their loop,
 * so a partial read ends in an exception rather than a result.
 */
#include "table_check.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "access_table.h"
#include "ascii.h"
#include "group_db.h"
#include "group_list.h"
#include "quoting.h"
#include "safe_path.h"

namespace tervanauth::admin
{
namespace
{

// The line as strncmp sees it: up to its first NUL byte.
std::string_view as_c_string(std::string_view line)
{
    // With no NUL, find gives npos, and the minimum turns that into the line's full size. The
    // result is a view into the caller's bytes, so it lives no longer than they do.
    return line.substr(0, std::min(line.size(), line.find('\0')));
}

// The line without its LF, or CR LF.
std::string_view without_line_end(std::string_view line)
{
    // The LF has to go first: only then is the CR of a CR LF pair the last byte. A final CR with
    // no LF after it is removed too.
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// An empty line, a lone LF and a CR LF are blank; a line of spaces is not, and so gets the
// not-a-row warning.
bool is_blank(std::string_view line)
{
    return without_line_end(line).empty();
}

// Counts the fewest single-byte insertions, deletions and replacements that turn a into b, keeping
// one row of the usual table instead of all of it. For "ab" and "b" the row goes from 0 1 to 1 1
// to 2 1, so the distance is 1.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which the loop has already overwritten in row
        // by the time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The key a field that matches neither most likely meant.
std::string_view likely_key(std::string_view field)
{
    const auto equals = field.find('=');
    // The '=' stays in the compared part, but the list after it is left out, since its length
    // would swamp the distance to the keys.
    std::string head(equals == std::string_view::npos ? field : field.substr(0, equals + 1));
    // The cut bounds the work for a long field with no '='. A few extra bytes are kept so that a
    // key with letters added still compares sensibly.
    if (head.size() > kNoPromptKey.size() + 4)
        head.resize(kNoPromptKey.size() + 4);
    for (char &c : head)
        c = to_ascii_upper(c);
    // On a tie the no-prompt key is suggested.
    return edit_distance(head, kNoPromptKey) <= edit_distance(head, kPromptKey) ? kNoPromptKey
                                                                                : kPromptKey;
}

class LineChecker
{
  public:
    explicit LineChecker(const CheckOptions &options) : options_(options) {}

    void check(int table)
    {
        // Line numbers come from the reader, while check_reachable derives them from positions in
        // lines_; the two agree because each line read is stored, comments and blank lines
        // included.
        LineReader reader(table);
        std::string_view last;
        bool last_cut = false;
        while (const auto line = reader.next()) {
            const std::size_t number = reader.line_number();
            // The copy is made before any check, because the checks keep views into it for the
            // rest of the run.
            lines_.emplace_back(*line);
            if (reader.cut())
                report_cut_line(lines_.back(), number);
            check_line(lines_.back(), number);
            last = *line;
            last_cut = reader.cut();
        }
        // The loop ends the same way at the end of the table and on a read error, so the two are
        // told apart here, before the last line is judged.
        if (reader.failed())
            throw TableReadError(reader.error());
        // A cut line is left out because its missing line end comes from the cut and says nothing
        // about the file. A table with no lines leaves last empty and gets no warning.
        if (!last.empty() && !last_cut && last.back() != '\n' && !is_comment(last))
            warning(reader.line_number(), "no-final-newline",
                    "the last line has no line end: a table rewritten in place can be read cut "
                    "here, and the cut row is used; end it with a newline and replace tables "
                    "by renaming a new file over them");
    }

    // Moves the findings out, so it can be called only on an expiring checker, once check has
    // finished.
    std::vector<Finding> findings() && { return std::move(findings_); }

  private:
    void error(std::size_t line, const char *code, std::string message)
    {
        findings_.push_back({line, Severity::Error, std::move(message), code});
    }
    void warning(std::size_t line, const char *code, std::string message)
    {
        findings_.push_back({line, Severity::Warning, std::move(message), code});
    }

    // Just the head of the line is available, so it counts as a row if the name's separator lies
    // within that head. The head then goes through check_line like any other line.
    void report_cut_line(std::string_view head, std::size_t number)
    {
        const std::string limit = std::to_string(kLongestLine);
        if (!is_comment(head) && split_row(row_content(head)))
            error(number, "long-row",
                  "the line is longer than " + limit +
                      " bytes: the module refuses the program it names");
        else
            warning(number, "long-line",
                    "the line is longer than " + limit +
                        " bytes: only its first bytes take part in the lookup");
    }

    void check_line(std::string_view line, std::size_t number)
    {
        // Runs before the comment test, so stray bytes in comments are reported as well.
        check_bytes(line, number);
        if (is_comment(line))
            return;
        check_row(line, number);
        // Added after check_row, so a row is compared with the lines above it and not with itself.
        // Blank lines and lines that are not rows go in too, since they also take part in the
        // ordering.
        earlier_lines_.emplace(as_c_string(line), number);
    }

    void check_bytes(std::string_view line, std::size_t number)
    {
        const std::string_view body = without_line_end(line);
        for (std::size_t i = 0; i < body.size(); ++i) {
            // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
            // byte; the unsigned value prevents that.
            const auto byte = static_cast<unsigned char>(body[i]);
            if (byte == 0) {
                warning(number, "nul-byte",
                        "NUL byte at column " + std::to_string(i + 1) +
                            ": the rest of the line is ignored");
                // At most one finding comes from each line's bytes: the first NUL or control byte
                // ends the scan. For "ab", NUL, "cd" the column is 3.
                return;
            }
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
                warning(number, "control-byte",
                        "control byte " + in_quotes(body.substr(i, 1)) + " at column " +
                            std::to_string(i + 1));
                return;
            }
        }
    }

    void check_row(std::string_view line, std::size_t number)
    {
        const std::string_view content = row_content(line);
        const auto row = split_row(content);
        if (!row) {
            if (!is_blank(line))
                warning(number, "not-a-row",
                        "not a row (no TAB after the program name); it still takes "
                        "part in the lookup's ordering");
            return;
        }
        if (row->name.empty()) {
            warning(number, "tab-first",
                    "the line begins with a TAB: it matches only an empty program name");
            return;
        }
        const std::string_view name = row->name;
        // A name that is too long skips check_reachable, so it is not recorded as the first row of
        // its name either. Its fields are still checked.
        if (name.size() > kLongestProgramName)
            error(number, "long-name",
                  "program name is " + std::to_string(name.size()) +
                      " characters long: names are cut to " + std::to_string(kLongestProgramName) +
                      ", so this row never matches");
        else
            check_reachable(name, number);
        check_fields(name, content, number);
    }

    void check_reachable(std::string_view name, std::size_t number)
    {
        // emplace leaves an existing entry alone, so a third row is also reported against the
        // first one's line. Repeated rows are not tested for reachability, as they do not count
        // anyway.
        const auto [first, inserted] = first_row_of_.emplace(std::string(name), number);
        if (!inserted) {
            error(number, "second-row",
                  "second row for " + in_quotes(name) + ": only the row at line " +
                      std::to_string(first->second) + " counts");
            return;
        }
        // Earlier lines that begin with the name stand just after it in byte
        // order; any line beyond them sorts after the name and stops the scan.
        auto it = earlier_lines_.lower_bound({name, 0});
        // With "sshd" as the name, an earlier "sshd-x" row is skipped here. With "cron" as the
        // name, an earlier "login" row is not skipped, so the iterator stops short of the end and
        // the row is unreachable.
        while (it != earlier_lines_.end() && it->first.starts_with(name))
            ++it;
        if (it == earlier_lines_.end())
            return;
        // The set has already shown that a blocking line exists; this slower pass in file order
        // finds the first one, for the message. The bound leaves out the last stored line, which
        // is the row being checked.
        for (std::size_t i = 0; i + 1 < lines_.size(); ++i) {
            if (!is_comment(lines_[i]) && compare_name(lines_[i], name) == Order::After) {
                error(number, "unreachable-row",
                      "row for " + in_quotes(name) + " can never be reached: line " +
                          std::to_string(i + 1) + " (" + shortened(row_content(lines_[i])) +
                          ") sorts after it and ends the lookup first");
                return;
            }
        }
    }

    void check_fields(std::string_view name, std::string_view content, std::size_t number)
    {
        // Slot 0 is the no-prompt list and slot 1 the prompt list. An unset slot means the key has
        // not appeared, which differs from a key with an empty list.
        std::optional<std::string_view> lists[2];
        for_each_row_field(content, [&](const RowField &field) {
            if (field.key == FieldKey::None) {
                warning(number, "unknown-field",
                        "field " + shortened(field.text) +
                            " begins with neither key and is ignored; did you mean \"" +
                            std::string(likely_key(field.text)) + "\"?");
                return;
            }
            const bool prompted = field.key == FieldKey::Prompt;
            const std::string_view key = prompted ? kPromptKey : kNoPromptKey;
            auto &list = lists[prompted ? 1 : 0];
            if (list)
                warning(number, "repeated-key",
                        "\"" + std::string(key) +
                            "\" appears more than once: only the last one counts");
            // A later value replaces the earlier one, so the grants test below sees what counts,
            // yet check_list still runs on each value, replaced ones included.
            list = field.value;
            check_list(key, field.value, number);
        });

        const auto grants = [](const std::optional<std::string_view> &list) {
            // The callback accepts whatever item it is given, so this is true as soon as the list
            // has one. A missing list, an empty one and one made of commas alone all grant
            // nothing.
            return list && any_group_item(*list, [](std::string_view) { return true; });
        };
        if (!grants(lists[0]) && !grants(lists[1]))
            warning(number, "grants-nobody",
                    "row for " + in_quotes(name) + " grants nobody: no list names a group");
    }

    void check_list(std::string_view key, std::string_view list, std::size_t number)
    {
        // Returns early because the count below would give an empty list one item and add an
        // empty-item warning for the same problem.
        if (list.empty()) {
            warning(number, "empty-list", "\"" + std::string(key) + "\" has an empty list");
            return;
        }
        // A list has one more item than it has commas. "a,,b" has two commas and so three items,
        // but the callback sees just a and b, and 2 < 3 gives one warning, however many items are
        // empty.
        std::size_t items = 1 + static_cast<std::size_t>(std::count(list.begin(), list.end(), ','));
        std::size_t non_empty = 0;
        any_group_item(list, [&](std::string_view item) {
            ++non_empty;
            check_item(item, number);
            // Returning true would stop the walk at this item; false carries it on through the
            // list.
            return false;
        });
        if (non_empty < items)
            warning(number, "empty-item",
                    "empty item in the \"" + std::string(key) + "\" list (a stray comma)");
        if (non_empty > kLongestQuickList)
            warning(number, "long-list",
                    "the \"" + std::string(key) + "\" list has " + std::to_string(non_empty) +
                        " items: a user in none of them waits " +
                        "for a lookup of each, and libpam's lookups slow down as they " +
                        "accumulate; keep lists to " + std::to_string(kLongestQuickList) +
                        " items or fewer");
    }

    void check_item(std::string_view item, std::size_t number)
    {
        // An item that parses as a number is treated as a group id, and anything else as a name;
        // the messages below repeat that reading. The item must not be empty, because front and
        // back are called on it.
        const auto gid = parse_group_id(item);
        const std::string reading =
            gid ? "the group id " + std::to_string(*gid) : "the group name " + in_quotes(item);
        if (is_ascii_space(item.front()))
            warning(number, "item-whitespace",
                    "item " + in_quotes(item) + " has leading white space: it is read as " + reading);
        else if (is_ascii_space(item.back()))
            warning(number, "item-whitespace",
                    "item " + in_quotes(item) + " has trailing white space: it is read as " + reading);
        // The sign matters only for an item read as a number: a name such as "web-admins" may
        // contain a hyphen and is not reported.
        if (gid && item.find_first_of("+-") != std::string_view::npos)
            warning(number, "signed-id",
                    "item " + in_quotes(item) + " has a sign: it is read as " + reading +
                        " (a minus sign counts back from 4294967296)");
        // The checks above need just the text; those below ask the group database, whose answer
        // depends on the host this runs on.
        if (!options_.resolve_groups)
            return;

        const std::string as_written(item);
        // The two lookups are independent, so one numeric item can get both warnings: "100" may be
        // an id no group has and also the name of a group with another id.
        if (gid) {
            if (!group_by_id(*gid))
                warning(number, "unknown-group-id",
                        "no group has the id " + std::to_string(*gid) + " (item " + in_quotes(item) +
                            ")");
            if (const auto named = group_by_name(as_written))
                warning(number, "id-not-name",
                        "item " + in_quotes(item) + " is read as the group id " +
                            std::to_string(*gid) + ", not as the group of that name (gid " +
                            std::to_string(named->gid) + ")");
        } else if (!group_by_name(as_written)) {
            warning(number, "unknown-group", "no group is named " + in_quotes(item));
        }
    }

    // A reference, so the options must outlive the checker.
    const CheckOptions &options_;
    std::vector<Finding> findings_;
    // Appending to a deque does not move the strings already in it. In a vector, growth would move
    // them, and a short string's bytes can lie inside the string object, leaving the views
    // dangling.
    std::deque<std::string> lines_; // a deque keeps the views below valid
    // Ordered by unsigned bytes, as strncmp orders them; the line number keeps identical lines
    // apart.
    std::set<std::pair<std::string_view, std::size_t>> earlier_lines_;
    std::map<std::string, std::size_t, std::less<>> first_row_of_;
};

std::string mode_text(mode_t mode)
{
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so 0100644
    // prints as 0644. Four octal digits and the NUL fit with room to spare.
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

// Keeps the error number beside the text made from it.
TableReadError::TableReadError(int error)
    : std::runtime_error(std::string("cannot read: ") + std::strerror(error)), error_(error)
{
}

std::vector<Finding> check_table_lines(int table, const CheckOptions &options)
{
    LineChecker checker(options);
    checker.check(table);
    return std::move(checker).findings();
}

std::vector<Finding> check_table_access(const std::string &path, const CheckOptions &options)
{
    std::vector<Finding> findings;
    const auto error = [&](const char *code, std::string message) {
        findings.push_back({0, Severity::Error, std::move(message), code});
    };
    // stat follows symbolic links, so the kind, owner and mode judged are those of the file a link
    // leads to.
    struct stat status {
    };
    if (::stat(path.c_str(), &status) != 0)
        return findings; // reading it reports why
    if (!S_ISREG(status.st_mode)) {
        error("not-regular", "not a regular file: the module refuses it");
        // For a directory or a device the remaining findings would say nothing useful, so this one
        // stands alone. The tests after it do not stop each other, and one table can collect
        // several findings.
        return findings;
    }
    if (status.st_uid != options.owner)
        error("owner", "owned by uid " + std::to_string(status.st_uid) + ", not " +
                           (options.owner == 0 ? std::string("root")
                                               : "uid " + std::to_string(options.owner)) +
                           ": whoever owns a table can grant themselves access");
    // Looks at the bit for others alone, so mode 0640 is warned about even though its group can
    // read the table.
    if ((status.st_mode & S_IROTH) == 0)
        findings.push_back(
            {0, Severity::Warning,
             "not readable by others (mode " + mode_text(status.st_mode) +
                 "): the module runs with the user's privileges and, in an ordinary host, "
                 "refuses every user who cannot read the table",
             "not-readable"});
    // Either bit is enough: 0664 has group write set and is an error, while 0644 passes. Write
    // permission for the owner is not counted here, as the owner is judged above.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        error("writable", "writable by group or others (mode " + mode_text(status.st_mode) +
                              "): whoever can write a table can grant themselves access");

    // A bare file name has no directory part, so absolute puts the working directory in front of
    // it before the directories are judged.
    if (const auto problem = unsafe_directory(std::filesystem::absolute(path), options.owner))
        error(problem->code, problem->message + ", the table included");
    return findings;
}

// Reads the table into blocks, each a line with the comments above it, sorts the blocks by key and
// joins them again. The result is built in memory and the table itself is not written.
std::string sorted_table(int table)
{
    struct Block {
        std::string key; // a row's name and TAB, or another line whole
        std::string text;
    };
    std::vector<Block> blocks;
    std::string pending; // comments waiting for their row
    LineReader reader(table);
    while (const auto line = reader.next()) {
        if (reader.cut())
            throw std::length_error("line " + std::to_string(reader.line_number()) +
                                    " is longer than " + std::to_string(kLongestLine) +
                                    " bytes and cannot be sorted whole");
        const std::string text(*line);
        if (is_comment(*line)) {
            pending += text;
            continue;
        }
        // Rows sort by name alone, so that a program's second row stays second.
        // Other lines sort whole, with the line end they will have once moved.
        std::string key(as_c_string(*line));
        // The TAB stays in the key so that a name sorts as its whole line would. Names "a" and "a"
        // followed by byte 0x01 show why: the TAB (0x09) puts the second one first, while bare
        // names would give the opposite order.
        if (const auto row = split_row(key))
            key.resize(row->name.size() + 1); // the name and its TAB
        else if (key.size() == line->size() && !key.ends_with('\n'))
            key += '\n';
        blocks.push_back({std::move(key), pending + text});
        pending.clear();
    }
    // Without this test a read error would return the lines read so far as if they were the whole
    // table.
    if (reader.failed())
        throw TableReadError(reader.error());
    // std::string compares bytes as unsigned, the order strncmp uses. Stability also keeps other
    // lines with equal keys, such as blank ones, in their first order along with their comments.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block &a, const Block &b) { return a.key < b.key; });
    std::string out;
    // The missing line end is added when more text follows, so a last line that stays last is kept
    // as it was. Empty text is ignored, or appending no leftover comments would add a line end
    // too.
    const auto append = [&](const std::string &text) {
        // Only the file's last line can lack a line end; it gets one if it moves.
        if (!text.empty() && !out.empty() && !out.ends_with('\n'))
            out += '\n';
        out += text;
    };
    for (const auto &block : blocks)
        append(block.text);
    // Comments after the last row or other line have nothing to travel with, so they stay at the
    // end.
    append(pending);
    return out;
}

} // namespace tervanauth::admin
