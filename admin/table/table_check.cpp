#include "table/table_check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

#include "access_table.h"
#include "ascii.h"
#include "group_list.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "system/group_db.h"
#include "system/name_cache.h"
#include "system/safe_path.h"

namespace tervanauth::admin
{
namespace
{

// The line as strncmp sees it: up to its first NUL byte.
std::string_view as_c_string(std::string_view line)
{
    return line.substr(0, std::min(line.size(), line.find('\0')));
}

// The line without its LF, or CR LF.
std::string_view without_line_end(std::string_view line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

bool is_blank(std::string_view line)
{
    return without_line_end(line).empty();
}

std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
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
    std::string head(equals == std::string_view::npos ? field : field.substr(0, equals + 1));
    if (head.size() > kNoPromptKey.size() + 4)
        head.resize(kNoPromptKey.size() + 4);
    for (char &c : head)
        c = to_ascii_upper(c);
    return edit_distance(head, kNoPromptKey) <= edit_distance(head, kPromptKey) ? kNoPromptKey
                                                                                : kPromptKey;
}

// `text` without the white space around it.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether a line with no TAB is a row typed with spaces: a field after a
// space begins with one of the keys (in any case).
bool typed_with_spaces(std::string_view content)
{
    const auto begins_with_key = [](std::string_view field) {
        for (const std::string_view key : {kNoPromptKey, kPromptKey}) {
            if (field.size() < key.size())
                continue;
            bool same = true;
            for (std::size_t i = 0; i < key.size() && same; ++i)
                same = to_ascii_upper(field[i]) == key[i];
            if (same)
                return true;
        }
        return false;
    };
    for (std::size_t space = content.find(' '); space != std::string_view::npos;
         space = content.find(' ', space + 1))
        if (begins_with_key(content.substr(space + 1)))
            return true;
    return false;
}

// The group database's answers about the table's items. Each distinct item
// is asked once, since through a directory every lookup is a search and a
// large table names the same groups on many rows, while the kept answers
// take less than a quarter of the table's size; past that, an item not kept
// is asked each time it is met. So a table of distinct items, where keeping
// answers saves nothing, costs no more memory than its lines do.
class ItemLookups
{
  public:
    // About what a kept answer takes besides its name: a hash node, its
    // bucket and the allocator's header.
    static constexpr std::size_t kAnswerCost = 64;
    static constexpr std::size_t kLeastBudget = std::size_t{1} << 20;

    void allow_for_table_of(std::size_t table_bytes)
    {
        budget_ = std::max(table_bytes / 4, kLeastBudget);
    }

    std::optional<gid_t> gid_of_group(std::string_view name)
    {
        if (const auto kept = by_name_.find(name); kept != by_name_.end())
            return kept->second;
        std::string key(name);
        const auto entry = group_by_name(key);
        const std::optional<gid_t> gid = entry ? std::optional<gid_t>(entry->gid) : std::nullopt;
        if (take(key.size() + kAnswerCost))
            by_name_.emplace(std::move(key), gid);
        return gid;
    }

    bool has_group_id(gid_t gid)
    {
        if (const auto kept = by_id_.find(gid); kept != by_id_.end())
            return kept->second;
        const bool found = group_by_id(gid).has_value();
        if (take(kAnswerCost))
            by_id_.emplace(gid, found);
        return found;
    }

  private:
    bool take(std::size_t cost)
    {
        if (kept_ + cost > budget_)
            return false;
        kept_ += cost;
        return true;
    }

    std::unordered_map<std::string, std::optional<gid_t>, TextHash, std::equal_to<>> by_name_;
    std::unordered_map<gid_t, bool> by_id_;
    std::size_t kept_ = 0;
    std::size_t budget_ = kLeastBudget;
};

class LineChecker
{
  public:
    explicit LineChecker(const CheckOptions &options) : options_(options) {}

    void check(int table)
    {
        struct stat status {
        };
        if (::fstat(table, &status) == 0 && status.st_size > 0) {
            keys_.reserve(static_cast<std::size_t>(status.st_size));
            groups_.allow_for_table_of(static_cast<std::size_t>(status.st_size));
        }
        const off_t start = ::lseek(table, 0, SEEK_CUR);
        LineReader reader(table);
        bool last_cut = false;
        bool last_unended = false;
        while (const auto line = reader.next()) {
            const std::size_t number = reader.line_number();
            if (reader.cut())
                report_cut_line(*line, number);
            check_line(*line, number);
            last_cut = reader.cut();
            last_unended = line->back() != '\n' && !is_comment(*line);
        }
        if (reader.failed())
            throw TableReadError(reader.error());
        if (last_unended && !last_cut)
            warning(reader.line_number(), "no-final-newline",
                    "the last line has no line end: a table rewritten in place can be read cut "
                    "here, and the cut row is used; end it with a newline and replace tables "
                    "by renaming a new file over them");
        report_second_rows();
        report_hidden_rows(table, start);
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding &a, const Finding &b) { return a.line < b.line; });
        for (const auto &[code, rest] : left_out_)
            findings_.push_back({0, rest.severity,
                                 std::to_string(rest.count) + " more findings of this kind (" +
                                     code + ") are not shown",
                                 code, rest.count});
    }

    std::vector<Finding> findings() && { return std::move(findings_); }

  private:
    void error(std::size_t line, const char *code, std::string message)
    {
        add({line, Severity::Error, std::move(message), code});
    }
    void warning(std::size_t line, const char *code, std::string message)
    {
        add({line, Severity::Warning, std::move(message), code});
    }
    // Kept up to kMostFindingsOfACode of each code; the rest only counted.
    void add(Finding finding)
    {
        if (++reported_[finding.code] <= kMostFindingsOfACode) {
            findings_.push_back(std::move(finding));
            return;
        }
        LeftOut &rest = left_out_[finding.code];
        rest.severity = finding.severity;
        ++rest.count;
    }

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
        check_bytes(line, number);
        if (is_comment(line))
            return;
        // Only a line's first bytes decide where the lookup stops: no name it
        // compares with is longer than kLongestProgramName.
        // A row's bytes after its first TAB never order it against a program
        // name (a name holds no TAB), so a row keeps only its name and TAB.
        std::string_view key = as_c_string(line).substr(0, kKeptKey);
        if (const auto tab = key.find('\t'); tab != std::string_view::npos)
            key = key.substr(0, tab + 1);
        // Offsets and line numbers are kept in 32 bits: a table whose
        // lines' first bytes alone pass 4 GiB is too large to check.
        if (keys_.size() + key.size() > UINT32_MAX || number > UINT32_MAX)
            throw TableReadError(EFBIG);
        entries_.push_back({static_cast<std::uint32_t>(keys_.size()),
                            static_cast<std::uint32_t>(number),
                            static_cast<std::uint8_t>(key.size())});
        keys_.append(key);
        check_row(line, number);
        // A line that sorts after every earlier one is where some lookup may
        // stop first; the lines before it stop no name it does not.
        if (records_.empty() || key > key_of(records_.back()))
            records_.push_back(static_cast<std::uint32_t>(entries_.size() - 1));
    }

    void check_bytes(std::string_view line, std::size_t number)
    {
        const std::string_view body = without_line_end(line);
        for (std::size_t i = 0; i < body.size(); ++i) {
            const auto byte = static_cast<unsigned char>(body[i]);
            if (byte == 0) {
                warning(number, "nul-byte",
                        "NUL byte at column " + std::to_string(i + 1) +
                            ": the rest of the line is ignored");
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
            if (typed_with_spaces(content))
                error(number, "spaced-row",
                      "a row typed with spaces: fields must be separated by TABs, and the "
                      "module never matches this line; it still takes part in the lookup's "
                      "ordering");
            else if (!is_blank(line))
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
        if (name.size() > kLongestProgramName)
            error(number, "long-name",
                  "program name is " + std::to_string(name.size()) +
                      " characters long: names are cut to " + std::to_string(kLongestProgramName) +
                      ", so this row never matches");
        else
            check_reachable(name, number);
        if (is_ascii_space(name.front()) || is_ascii_space(name.back()))
            warning(number, "name-whitespace",
                    "program name " + in_quotes(name) +
                        " begins or ends with white space: the module matches it only for a "
                        "program named with that space, never for " +
                        in_quotes(trimmed(name)));
        check_fields(name, content, number);
    }

    // Notes the row and the first earlier line that ends its lookup, if any.
    // That line is one of the records (each sorts after all before it), and
    // whether a record stops a name only grows along them: a binary search.
    void check_reachable(std::string_view name, std::size_t)
    {
        const auto stops = [&](std::uint32_t record) {
            return compare_name(key_of(record), name) == Order::After;
        };
        const auto first = std::partition_point(records_.begin(), records_.end(),
                                                [&](std::uint32_t r) { return !stops(r); });
        rows_.push_back({static_cast<std::uint32_t>(entries_.size() - 1),
                         first == records_.end() ? kReachable : *first,
                         static_cast<std::uint8_t>(name.size())});
    }

    // A program's second row is never read: the first one counts.
    void report_second_rows()
    {
        std::vector<std::uint32_t> order(rows_.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return name_of(rows_[a]) < name_of(rows_[b]);
        });
        std::uint32_t first_of_name = 0; // in order, the first row of the current name
        for (std::size_t i = 1; i < order.size(); ++i) {
            RowEntry &row = rows_[order[i]];
            if (name_of(row) != name_of(rows_[order[i - 1]])) {
                first_of_name = static_cast<std::uint32_t>(i);
                continue;
            }
            const RowEntry &first = rows_[order[first_of_name]];
            row.second = true;
            error(entries_[row.entry].number, "second-row",
                  "second row for " + in_quotes(name_of(row)) + ": only the row at line " +
                      std::to_string(entries_[first.entry].number) + " counts");
        }
    }

    // One finding for each line that hides rows, at the first row it hides,
    // with how many it hides in all.
    void report_hidden_rows(int table, off_t start)
    {
        std::map<std::uint32_t, std::vector<const RowEntry *>>
            hidden; // by the line that stops them
        for (const RowEntry &row : rows_)
            if (row.stopper != kReachable && !row.second)
                hidden[row.stopper].push_back(&row);
        // A row keeps only its name: the lines shown are read again, and only
        // those of the findings that are kept.
        std::map<std::size_t, std::string> shown;
        for (const auto &[stopper, rows] : hidden) {
            if (shown.size() == kMostFindingsOfACode)
                break;
            shown.emplace(entries_[stopper].number, "");
        }
        read_lines_again(table, start, shown);
        for (const auto &[stopper, rows] : hidden) {
            const RowEntry &first = *rows.front();
            const std::size_t line = entries_[stopper].number;
            const auto text = shown.find(line);
            std::string message = "row for " + in_quotes(name_of(first)) +
                                  " can never be reached: line " + std::to_string(line) + " (" +
                                  (text != shown.end() && !text->second.empty()
                                       ? text->second
                                       : shortened(row_content(key_of(stopper)))) +
                                  ") sorts after it and ends the lookup first";
            if (rows.size() > 1)
                message += "; that line hides " + std::to_string(rows.size()) +
                           " rows in all, up to line " +
                           std::to_string(entries_[rows.back()->entry].number) +
                           ": move it, or sort the table (--sorted)";
            error(entries_[first.entry].number, "unreachable-row", std::move(message));
        }
    }

    // The start of each line numbered in `lines`, as a finding shows it, read
    // from `table` again from `start`; a line that cannot be read again is
    // left empty.
    static void read_lines_again(int table, off_t start, std::map<std::size_t, std::string> &lines)
    {
        if (lines.empty() || start < 0 || ::lseek(table, start, SEEK_SET) != start)
            return;
        LineReader reader(table);
        auto wanted = lines.begin();
        while (wanted != lines.end()) {
            const auto line = reader.next();
            if (!line)
                return;
            if (reader.line_number() == wanted->first) {
                wanted->second = shortened(row_content(as_c_string(*line).substr(0, kKeptKey)));
                ++wanted;
            }
        }
    }

    void check_fields(std::string_view name, std::string_view content, std::size_t number)
    {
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
            list = field.value;
            check_list(key, field.value, number);
        });

        const auto grants = [](const std::optional<std::string_view> &list) {
            return list && any_group_item(*list, [](std::string_view) { return true; });
        };
        if (!grants(lists[0]) && !grants(lists[1]))
            warning(number, "grants-nobody",
                    "row for " + in_quotes(name) + " grants nobody: no list names a group");
    }

    void check_list(std::string_view key, std::string_view list, std::size_t number)
    {
        if (list.empty()) {
            warning(number, "empty-list", "\"" + std::string(key) + "\" has an empty list");
            return;
        }
        std::size_t items = 1 + static_cast<std::size_t>(std::count(list.begin(), list.end(), ','));
        std::size_t non_empty = 0;
        any_group_item(list, [&](std::string_view item) {
            ++non_empty;
            check_item(item, number);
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
        const auto gid = parse_group_id(item);
        const std::string reading =
            gid ? "the group id " + std::to_string(*gid) : "the group name " + in_quotes(item);
        if (is_ascii_space(item.front()))
            warning(number, "item-whitespace",
                    "item " + in_quotes(item) + " has leading white space: it is read as " +
                        reading);
        else if (is_ascii_space(item.back()))
            warning(number, "item-whitespace",
                    "item " + in_quotes(item) + " has trailing white space: it is read as " +
                        reading);
        if (gid && item.find_first_of("+-") != std::string_view::npos)
            warning(number, "signed-id",
                    "item " + in_quotes(item) + " has a sign: it is read as " + reading +
                        " (a minus sign counts back from 4294967296)");
        if (!options_.resolve_groups)
            return;

        if (gid) {
            if (!groups_.has_group_id(*gid))
                warning(number, "unknown-group-id",
                        "no group has the id " + std::to_string(*gid) + " (item " +
                            in_quotes(item) + ")");
            if (const auto named = groups_.gid_of_group(item))
                warning(number, "id-not-name",
                        "item " + in_quotes(item) + " is read as the group id " +
                            std::to_string(*gid) + ", not as the group of that name (gid " +
                            std::to_string(*named) + ")");
        } else if (!groups_.gid_of_group(item)) {
            warning(number, "unknown-group", "no group is named " + in_quotes(item));
        }
    }

    ItemLookups groups_;

    // Of a line that is not a comment: where its first bytes are in keys_.
    struct LineEntry {
        std::uint32_t offset;
        std::uint32_t number;
        std::uint8_t length;
    };
    struct RowEntry {
        std::uint32_t entry;   // in entries_
        std::uint32_t stopper; // the entry of the first line that ends its lookup
        std::uint8_t name_length;
        bool second = false; // a second row for its program
    };
    static constexpr std::size_t kKeptKey = kLongestProgramName + 1;
    static constexpr std::uint32_t kReachable = UINT32_MAX;

    std::string_view key_of(std::uint32_t entry) const
    {
        return std::string_view(keys_).substr(entries_[entry].offset, entries_[entry].length);
    }
    std::string_view name_of(const RowEntry &row) const
    {
        return key_of(row.entry).substr(0, row.name_length);
    }

    const CheckOptions &options_;
    std::vector<Finding> findings_;
    struct LeftOut {
        Severity severity = Severity::Warning;
        std::size_t count = 0;
    };
    std::map<std::string, std::size_t> reported_;
    std::map<std::string, LeftOut> left_out_;
    // The first bytes of each line that is not a comment, one after another:
    // never more than the table itself, so memory stays near its size.
    std::string keys_;
    // One record for each line: in blocks, so that growing never holds two
    // copies of them, as a vector's reallocation would.
    std::deque<LineEntry> entries_;
    std::deque<std::uint32_t> records_; // entries that sort after every earlier line
    std::deque<RowEntry> rows_;
};

} // namespace

std::vector<Finding> check_table_lines(int table, const CheckOptions &options)
{
    LineChecker checker(options);
    checker.check(table);
    return std::move(checker).findings();
}

std::vector<Finding> check_table_access(const std::string &path, const CheckOptions &options)
{
    struct stat status {
    };
    if (::stat(path.c_str(), &status) != 0)
        return {}; // reading it reports why
    return check_table_access(path, status, options);
}

std::vector<Finding> check_table_access(const std::string &path, const struct stat &status,
                                        const CheckOptions &options)
{
    std::vector<Finding> findings;
    const auto error = [&](const char *code, std::string message) {
        findings.push_back({0, Severity::Error, std::move(message), code});
    };
    if (!S_ISREG(status.st_mode)) {
        error("not-regular", "not a regular file: the module refuses it");
        return findings;
    }
    if (status.st_uid != options.owner)
        error("owner", "owned by uid " + std::to_string(status.st_uid) + ", not " +
                           (options.owner == 0 ? std::string("root")
                                               : "uid " + std::to_string(options.owner)) +
                           ": whoever owns a table can grant themselves access");
    if ((status.st_mode & S_IROTH) == 0)
        findings.push_back(
            {0, Severity::Warning,
             "not readable by others (mode " + mode_text(status.st_mode) +
                 "): the module runs with the user's privileges and, in an ordinary host, "
                 "refuses every user who cannot read the table",
             "not-readable"});
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        error("writable", "writable by group or others (mode " + mode_text(status.st_mode) +
                              "): whoever can write a table can grant themselves access");

    if (const auto problem = unsafe_directory(std::filesystem::absolute(path), options.owner))
        error(problem->code, problem->message + ", the table included");
    return findings;
}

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
        if (const auto row = split_row(key))
            key.resize(row->name.size() + 1); // the name and its TAB
        else if (key.size() == line->size() && !key.ends_with('\n'))
            key += '\n';
        blocks.push_back({std::move(key), pending + text});
        pending.clear();
    }
    if (reader.failed())
        throw TableReadError(reader.error());
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block &a, const Block &b) { return a.key < b.key; });
    std::string out;
    const auto append = [&](const std::string &text) {
        // Only the file's last line can lack a line end; it gets one if it moves.
        if (!text.empty() && !out.empty() && !out.ends_with('\n'))
            out += '\n';
        out += text;
    };
    for (const auto &block : blocks)
        append(block.text);
    append(pending);
    return out;
}

} // namespace tervanauth::admin
