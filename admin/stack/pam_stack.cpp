#include "stack/pam_stack.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

#include "access_table.h"
#include "io/finding.h"
#include "io/quoting.h"
#include "system/read_file.h"

namespace tervanauth::admin
{
namespace
{

// libpam reads a logical line into a buffer of this size; more is an error.
constexpr std::size_t kLineBuffer = 1024;
// Substacks nest at most this deep (PAM_SUBSTACK_MAX_LEVEL).
constexpr std::size_t kDeepestSubstack = 16;
// libpam 1.5 follows includes without a bound, and 1.7 reads a file that
// includes itself again at each level down to its limit; a stack that
// expands past this many lines is not judged.
constexpr std::size_t kMostEntries = 100'000;
// A service file is a few lines; anything this large is not one.
constexpr std::size_t kLargestServiceFile = std::size_t{1} << 20;

constexpr std::array<std::string_view, kPamReturnValues + 1> kReturnNames = {
    "success",
    "open_err",
    "symbol_err",
    "service_err",
    "system_err",
    "buf_err",
    "perm_denied",
    "auth_err",
    "cred_insufficient",
    "authinfo_unavail",
    "user_unknown",
    "maxtries",
    "new_authtok_reqd",
    "acct_expired",
    "session_err",
    "cred_unavail",
    "cred_expired",
    "cred_err",
    "no_module_data",
    "conv_err",
    "authtok_err",
    "authtok_recover_err",
    "authtok_lock_busy",
    "authtok_disable_aging",
    "try_again",
    "ignore",
    "abort",
    "authtok_expired",
    "module_unknown",
    "bad_item",
    "conv_again",
    "incomplete",
    "default"};
constexpr int kDefault = kPamReturnValues; // the bracket's "default"

constexpr std::array<std::string_view, 6> kActionNames = {"ignore", "ok",  "done",
                                                          "bad",    "die", "reset"};

constexpr int kNewAuthtokReqd = 12;
constexpr std::uint32_t kIntMax = 2'147'483'647;

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool same_word(std::string_view a, const char *b)
{
    return a.size() == std::strlen(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

void set_default(Actions &actions, int action)
{
    for (int &slot : actions)
        if (slot == kUndefined)
            slot = action;
}

Actions undefined_actions()
{
    Actions actions;
    actions.fill(kUndefined);
    return actions;
}

Actions all(int action)
{
    Actions actions;
    actions.fill(action);
    return actions;
}

// A keyword control as libpam sets it up; nullopt for any other word.
std::optional<Actions> keyword_actions(std::string_view word)
{
    Actions actions = undefined_actions();
    const auto succeed = [&](int action, int otherwise) {
        actions[kPamSuccess] = action;
        actions[kNewAuthtokReqd] = action;
        set_default(actions, otherwise);
        return actions;
    };
    if (same_word(word, "required")) {
        actions[kPamIgnore] = kIgnore;
        return succeed(kOk, kBad);
    }
    if (same_word(word, "requisite")) {
        actions[kPamIgnore] = kIgnore;
        return succeed(kOk, kDie);
    }
    if (same_word(word, "optional"))
        return succeed(kOk, kIgnore);
    if (same_word(word, "sufficient"))
        return succeed(kDone, kIgnore);
    return std::nullopt;
}

std::optional<Group> group_of(std::string_view word)
{
    if (same_word(word, "auth"))
        return Group::Auth;
    if (same_word(word, "account"))
        return Group::Account;
    if (same_word(word, "session"))
        return Group::Session;
    if (same_word(word, "password"))
        return Group::Password;
    return std::nullopt;
}

bool is_directory(const std::string &path)
{
    struct stat status {
    };
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Reads a service file as the module reads a table: a regular file only,
// with a bound, every read checked, all through the one descriptor it opens.
// nullopt when there is no such file.
std::optional<std::string> read_service_file_if_any(const std::string &path)
{
    TableOpenError why = TableOpenError::None;
    const FileDescriptor file = open_table(path.c_str(), &why);
    if (!file) {
        const int error = errno;
        if (why != TableOpenError::NotRegularFile && error == ENOENT)
            return std::nullopt;
        throw ServiceReadError(quoted_path(path) +
                               (why == TableOpenError::NotRegularFile
                                    ? ": not a regular file"
                                    : ": cannot read: " + std::string(std::strerror(error))));
    }
    try {
        return read_whole(file.get(), kLargestServiceFile);
    } catch (const TableReadError &failure) {
        throw ServiceReadError(quoted_path(path) + ": " + failure.what());
    } catch (const FileTooLong &) {
        throw ServiceReadError(quoted_path(path) + ": larger than " +
                               std::to_string(kLargestServiceFile) +
                               " bytes: not a PAM service file");
    }
}

std::string read_service_file(const std::string &path)
{
    if (auto text = read_service_file_if_any(path))
        return std::move(*text);
    throw ServiceReadError(quoted_path(path) + ": cannot read: " + std::strerror(ENOENT));
}

// libpam's module name for a path, as its audit trail has it: the last
// component without its extension. An empty name or "?" makes libpam refuse
// the whole configuration.
bool libpam_takes_module_name(std::string_view module)
{
    const auto slash = module.rfind('/');
    std::string_view name = slash == std::string_view::npos ? module : module.substr(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    return !name.empty() && name != "?";
}

class StackReader
{
  public:
    StackReader(ServiceStack &out, std::string include_dir, LibpamRelease release)
        : out_(out), include_dir_(std::move(include_dir)), release_(release)
    {
    }

    // False where libpam's parser gives up on the file (PAM_ABORT).
    bool parse(const std::string &path, const std::string &text, std::optional<Group> only,
               int level)
    {
        const AssembledLines assembled = assemble_lines(text, release_);
        for (const auto &[number, line] : assembled.lines)
            if (!parse_line(path, number, line, only, level))
                return false;
        if (!assembled.complete)
            problem(path, 0, "line-assembly",
                    release_ == LibpamRelease::V1_5
                        ? "libpam gives up on this file (a backslash continues its last line, or "
                          "a line is longer than libpam's " +
                              std::to_string(kLineBuffer) +
                              "-byte buffer): the lines after are lost"
                        : std::string("libpam gives up on this file (a backslash continues its "
                                      "last line)"));
        return assembled.complete;
    }

    void problem(const std::string &file, std::size_t line, std::string code, std::string message,
                 bool fails_every_call = false)
    {
        out_.problems.push_back(
            {file, line, std::move(code), std::move(message), fails_every_call});
    }

    std::vector<std::string> chain_; // the files being read, outermost first

  private:
    void add(Group group, StackEntry entry)
    {
        entry.order = read_++;
        out_.chains[static_cast<std::size_t>(group)].push_back(std::move(entry));
    }

    // A module or substack name libpam takes nothing by: it gives up on the
    // file; where another file includes it, that line alone fails, and the
    // rest of the stack stands.
    void refused_name(const std::string &path, std::size_t number, const std::string &name)
    {
        problem(path, number, "module-name",
                "libpam takes no module of the name " + in_quotes(name) +
                    (chain_.size() > 1 ? " and gives up on this file: the line that includes it "
                                         "fails on every call, and libpam may crash the "
                                         "application reading the service"
                                       : " and refuses the whole service: every call fails"));
    }

    bool parse_line(const std::string &path, std::size_t number, const std::string &line,
                    std::optional<Group> only, int level)
    {
        const std::vector<std::string> words = pam_words(line);
        if (words.empty())
            return true;
        StackEntry entry;
        entry.file = path;
        entry.line = number;
        entry.level = level;
        std::string_view type_word = words[0];
        if (!type_word.empty() && type_word.front() == '-')
            type_word.remove_prefix(1);
        const bool at_include = same_word(type_word, "@include");
        std::optional<Group> group = at_include ? only : group_of(type_word);
        if (!at_include && !group) {
            problem(path, number, "unknown-type",
                    "unknown type " + in_quotes(words[0]) +
                        ": libpam fails this line on every call (perm_denied)" +
                        (only ? "" : ", under auth"));
            entry.kind = StackEntry::Kind::MustFail;
            group = only ? *only : Group::Auth;
        }
        if (only && group && *group != *only)
            return true;

        std::size_t next = 1;
        bool include = at_include;
        bool substack = false;
        if (at_include) {
            entry.actions = all(kBad);
        } else if (words.size() < 2) {
            problem(path, number, "no-control",
                    "no control word: libpam fails this line on every call");
            entry.kind = StackEntry::Kind::MustFail;
            entry.actions = all(kBad);
        } else {
            const std::string &control = words[next++];
            entry.control = control;
            if (const auto actions = keyword_actions(control)) {
                entry.actions = *actions;
            } else if (same_word(control, "include") || same_word(control, "substack")) {
                include = true;
                substack = same_word(control, "substack");
                entry.actions = all(kBad);
            } else {
                ControlReading reading;
                entry.actions = parse_control_word(control, release_, &reading);
                if (!reading.well_formed)
                    problem(path, number, "unknown-control",
                            "libpam cannot parse the control " + in_quotes(control) +
                                " and treats every result of this line as a failure");
                if (reading.overflowed)
                    problem(path, number, "jump-overflow",
                            "a jump number in " + in_quotes(control) +
                                " is larger than libpam 1.5 can hold: it wraps round, and "
                                "what the line does differs from what it says (1.7 takes the "
                                "control as a syntax error)");
            }
        }
        const std::optional<std::string> target =
            next < words.size() ? std::optional<std::string>(words[next]) : std::nullopt;
        if (include) {
            if (!target) {
                problem(path, number, "no-include",
                        "an include without a file name: libpam crashes reading this service",
                        true);
                return false;
            }
            if (!group) // @include at the top: the file's every line, whatever its type
                return follow(path, number, *target, std::nullopt, level);
            // libpam names a substack's handler as it names a module, by the
            // last part of its path: a name it takes no module by ("/tmp/",
            // "x/?") gives up on the file here too.
            if (substack && !libpam_takes_module_name(*target)) {
                refused_name(path, number, *target);
                return false;
            }
            if (substack) {
                StackEntry start = entry;
                start.kind = StackEntry::Kind::Substack;
                start.module = *target;
                add(*group, std::move(start));
            }
            if (follow(path, number, *target, group, level + (substack ? 1 : 0)))
                return true;
            entry.kind = StackEntry::Kind::MustFail;
            entry.module = *target;
            entry.actions = all(kBad);
            add(*group, std::move(entry));
            return true;
        }
        if (!target) {
            problem(path, number, "no-module",
                    "no module named: libpam fails this line on every call");
            entry.kind = StackEntry::Kind::MustFail;
        } else {
            entry.module = *target;
            entry.arguments.assign(words.begin() + static_cast<long>(next) + 1, words.end());
            if (!libpam_takes_module_name(entry.module)) {
                refused_name(path, number, entry.module);
                return false;
            }
        }
        add(*group, std::move(entry));
        return true;
    }

    // Reads an included file into the chains; false where libpam fails the
    // include (the lines it read before the failure stay, as in libpam).
    bool follow(const std::string &from, std::size_t number, const std::string &name,
                std::optional<Group> only, int level)
    {
        // An @include at the top has no type to fail a line under: libpam then
        // refuses the whole service.
        const bool fatal = !only;
        const std::string consequence = fatal ? "libpam refuses the whole service: every call fails"
                                              : "libpam fails this line on every call";
        std::string included;
        if (!name.empty() && name.front() == '/')
            included = name;
        else if (is_directory(include_dir_))
            included = include_dir_ + "/" + name;
        else {
            problem(from, number, "no-include",
                    "included file " + in_quotes(name) + ": there is no " +
                        quoted_path(include_dir_) + " to find it in: " + consequence,
                    fatal);
            return false;
        }
        if (release_ == LibpamRelease::V1_5 &&
            static_cast<std::size_t>(level) >= kDeepestSubstack) {
            problem(from, number, "include-depth",
                    "substacks nest deeper than libpam's " + std::to_string(kDeepestSubstack) +
                        ": " + consequence,
                    fatal);
            return false;
        }
        // 1.7 counts every include, substack or not, from the service itself.
        if (release_ == LibpamRelease::V1_7 && chain_.size() >= kDeepestSubstack) {
            problem(from, number, "include-depth",
                    "includes nest deeper than libpam's " + std::to_string(kDeepestSubstack) +
                        " (it counts every include): " + consequence,
                    fatal);
            return false;
        }
        // 1.7's depth limit ends a loop, each turn round read again; files
        // that include another twice double at each level.
        if (read_ > kMostEntries) {
            problem(from, number, "include-size",
                    "the includes expand to more than " + std::to_string(kMostEntries) +
                        " lines: too large to judge",
                    true);
            return false;
        }
        if (release_ == LibpamRelease::V1_5 &&
            std::find(chain_.begin(), chain_.end(), included) != chain_.end()) {
            problem(from, number, "include-loop",
                    quoted_path(included) + " includes itself (through " +
                        std::to_string(chain_.size()) + " files): libpam never ends this stack",
                    true);
            return false;
        }
        // fopen opens a directory and the first read fails: libpam takes it
        // as a file with no lines.
        if (is_directory(included)) {
            problem(from, number, "include-directory",
                    "included file " + quoted_path(included) +
                        " is a directory: libpam reads no line from it");
            return true;
        }
        const std::optional<std::string> text = read_service_file_if_any(included);
        if (!text) {
            problem(from, number, "no-include",
                    "included file " + quoted_path(included) + " does not exist: " + consequence,
                    fatal);
            return false;
        }
        chain_.push_back(included);
        const bool read = parse(included, *text, only, level);
        chain_.pop_back();
        return read;
    }

    ServiceStack &out_;
    std::string include_dir_;
    LibpamRelease release_;
    std::size_t read_ = 0;
};

AssembledLines assemble_lines_1_5(std::string_view text)
{
    AssembledLines out;
    std::size_t at = 0;       // next byte of the file
    std::size_t physical = 0; // number of the physical line being read
    bool at_line_start = true;
    while (true) {
        std::string buffer; // the logical line so far (libpam's buffer up to p)
        std::size_t first = 0;
        bool continued = false;
        for (;;) {
            // fgets into what is left of the buffer: at most that less one byte,
            // up to and with a line end. With one byte left libpam never moves
            // on: take it as the overflow it is.
            if (buffer.size() + 1 >= kLineBuffer) {
                out.complete = false;
                return out;
            }
            if (at >= text.size()) {
                if (continued)
                    out.complete = false;
                return out;
            }
            const std::size_t room = kLineBuffer - buffer.size() - 1;
            std::size_t end = text.find('\n', at);
            end = end == std::string_view::npos ? text.size() : end + 1;
            end = std::min(end, at + room);
            std::string_view chunk = text.substr(at, end - at);
            at = end;
            if (at_line_start)
                ++physical;
            at_line_start = !chunk.empty() && chunk.back() == '\n';
            // strlen stops at a NUL byte, as libpam's string functions do.
            if (const auto nul = chunk.find('\0'); nul != std::string_view::npos)
                chunk = chunk.substr(0, nul);

            const std::size_t content = chunk.find_first_not_of(" \n\t");
            if (content == std::string_view::npos || chunk[content] == '#')
                continue; // a blank or comment line: skipped, even inside a continuation
            if (!continued)
                first = physical;
            if (const auto hash = chunk.find('#', content); hash != std::string_view::npos) {
                buffer.append(chunk.substr(0, hash));
                break; // "#" ends the logical line, a continuation or not
            }
            std::size_t last = chunk.size();
            do
                --last;
            while (last > content &&
                   (chunk[last] == ' ' || chunk[last] == '\t' || chunk[last] == '\n'));
            if (chunk[last] == '\\') {
                buffer.append(chunk.substr(0, last));
                buffer.push_back(' ');
                continued = true;
                continue;
            }
            buffer.append(chunk);
            break;
        }
        out.lines.emplace_back(first, std::move(buffer));
    }
}

// Linux-PAM 1.7's reader (_pam_line_assemble): each physical line read whole
// by getline, NUL bytes and all. The backslash is looked for from the line's
// real end, over any NUL; a line that is not continued, or that holds a "#",
// ends the logical line, so a blank or comment line inside a continuation
// ends it there. What the parser then sees ends at the first NUL of the whole
// logical line, and a logical line whose first byte is a NUL is dropped.
AssembledLines assemble_lines_1_7(std::string_view text)
{
    AssembledLines out;
    std::size_t at = 0;
    std::size_t physical = 0;
    std::string assembled; // libpam's buffer->assembled
    bool started = false;  // assembled is not NULL
    bool continuing = false;
    std::size_t first = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string chunk(text.substr(at, end - at));
        at = end;
        ++physical;

        std::size_t last = chunk.size();
        while (last > 0) {
            --last;
            if (chunk[last] != ' ' && chunk[last] != '\t' && chunk[last] != '\n')
                break;
        }
        const bool escaped = chunk[last] == '\\';
        if (escaped) {
            chunk.resize(last);
            chunk.push_back(' ');
        }
        // strchr and strcspn stop at the first NUL.
        const std::string_view as_c_string(chunk.c_str());
        const bool ends_line = !escaped || as_c_string.find('#') != std::string_view::npos;
        const std::size_t start = as_c_string.find_first_not_of(" \t") == std::string_view::npos
                                      ? as_c_string.size()
                                      : as_c_string.find_first_not_of(" \t");
        if (const auto hash = as_c_string.find('#', start); hash != std::string_view::npos)
            chunk[hash] = '\0';
        const std::string_view piece = std::string_view(chunk).substr(start);

        const bool adds = !piece.empty() && (!ends_line || started ||
                                             (piece.front() != '\0' && piece.front() != '\n'));
        if (adds) {
            if (!started)
                first = physical;
            assembled.append(piece);
            started = true;
        }
        if (!ends_line) {
            continuing = true;
            continue;
        }
        if (started && assembled.front() != '\0')
            out.lines.emplace_back(first, std::string(assembled.c_str()));
        assembled.clear();
        started = false;
        continuing = false;
    }
    out.complete = !continuing;
    return out;
}

} // namespace

std::string_view release_name(LibpamRelease release)
{
    return release == LibpamRelease::V1_5 ? "Linux-PAM 1.5" : "Linux-PAM 1.7";
}

LibpamRelease built_for_release()
{
    // pkg-config's version of the libpam the tool was built against.
    constexpr std::string_view built = TERVANAUTH_LIBPAM_VERSION;
    return built.starts_with("1.5.") || built.starts_with("1.4.") || built.starts_with("1.3.")
               ? LibpamRelease::V1_5
               : LibpamRelease::V1_7;
}

std::optional<LibpamRelease> release_named(std::string_view text)
{
    if (text == "1.5")
        return LibpamRelease::V1_5;
    if (text == "1.7")
        return LibpamRelease::V1_7;
    return std::nullopt;
}

std::string_view return_value_name(int value)
{
    return value >= 0 && value <= kPamReturnValues ? kReturnNames[static_cast<std::size_t>(value)]
                                                   : std::string_view("?");
}

std::string action_name(int action)
{
    if (action > 0)
        return std::to_string(action);
    if (action <= 0 && action > kUndefined)
        return std::string(kActionNames[static_cast<std::size_t>(-action)]);
    return "?";
}

std::string_view group_name(Group group)
{
    switch (group) {
    case Group::Auth:
        return "auth";
    case Group::Account:
        return "account";
    case Group::Session:
        return "session";
    case Group::Password:
        return "password";
    }
    return "?";
}

AssembledLines assemble_lines(std::string_view text, LibpamRelease release)
{
    return release == LibpamRelease::V1_5 ? assemble_lines_1_5(text) : assemble_lines_1_7(text);
}

std::vector<std::string> pam_words(std::string_view line)
{
    const auto delimiter = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && delimiter(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::string word;
        if (line[i] == '[') {
            ++i;
            while (i < line.size() && line[i] != ']') {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ']')
                    ++i;
                word.push_back(line[i++]);
            }
        } else {
            while (i < line.size() && !delimiter(line[i]))
                word.push_back(line[i++]);
        }
        if (i < line.size())
            ++i; // the byte that ended the word is cut off with it
        words.push_back(std::move(word));
    }
    return words;
}

Actions parse_control_word(std::string_view word, LibpamRelease release, ControlReading *reading)
{
    Actions actions = undefined_actions();
    std::size_t i = 0;
    const auto spaces = [&] {
        while (i < word.size() && is_c_space(word[i]))
            ++i;
    };
    const auto fail = [&] {
        if (reading != nullptr)
            reading->well_formed = false;
        return all(kBad);
    };
    while (i < word.size()) {
        spaces();
        if (i == word.size())
            break;
        int value = 0;
        std::size_t length = 0;
        for (; value <= kPamReturnValues; ++value) {
            length = kReturnNames[static_cast<std::size_t>(value)].size();
            if (word.substr(i, length) == kReturnNames[static_cast<std::size_t>(value)])
                break;
        }
        if (value > kPamReturnValues)
            return fail();
        i += length;
        if (i == word.size())
            return fail();
        spaces();
        if (i == word.size() || word[i++] != '=')
            return fail();
        spaces();
        if (i == word.size())
            return fail();
        int action = 0;
        bool named = false;
        for (std::size_t a = 0; a < kActionNames.size(); ++a)
            if (word.substr(i, kActionNames[a].size()) == kActionNames[a]) {
                action = -static_cast<int>(a);
                i += kActionNames[a].size();
                named = true;
                break;
            }
        if (!named) {
            if (i == word.size() || !is_digit(word[i]))
                return fail();
            // 1.7 refuses a number above INT_MAX; 1.5 lets it wrap round, as
            // its int arithmetic does on every platform Debian builds for.
            std::uint32_t wrapped = 0;
            bool too_large = false;
            do {
                const auto digit = static_cast<std::uint32_t>(word[i] - '0');
                too_large = too_large || wrapped > (kIntMax - digit) / 10;
                wrapped = wrapped * 10 + digit;
            } while (++i < word.size() && is_digit(word[i]));
            if (too_large && release == LibpamRelease::V1_7)
                return fail();
            if (too_large && reading != nullptr)
                reading->overflowed = true;
            action = static_cast<int>(static_cast<std::int32_t>(wrapped));
            if (action == 0)
                return fail();
            // A wrapped number below libpam's actions is what its dispatcher
            // calls a bad jump: a failure.
            if (action < kUndefined)
                action = kBad;
        }
        if (value != kDefault)
            actions[static_cast<std::size_t>(value)] = action; // a later one wins
        else
            set_default(actions, action); // only what is still unset: the first wins
    }
    set_default(actions, kBad);
    return actions;
}

ServiceStack read_service_stack(const std::string &path, const std::string &include_dir,
                                LibpamRelease release)
{
    ServiceStack out;
    StackReader reader(out, include_dir, release);
    const std::string text = read_service_file(path);
    reader.chain_.push_back(path);
    if (!reader.parse(path, text, std::nullopt, 0))
        out.fails_every_call = true;
    for (const auto &problem : out.problems)
        out.fails_every_call = out.fails_every_call || problem.fails_every_call;
    return out;
}

std::string_view base_name(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool names_this_module(const StackEntry &entry)
{
    return entry.kind == StackEntry::Kind::Module && base_name(entry.module) == kModuleName;
}

const StackEntry *first_module_line(const ServiceStack &stack)
{
    const StackEntry *first = nullptr;
    for (const auto &chain : stack.chains)
        for (const auto &entry : chain)
            if (names_this_module(entry) && (first == nullptr || entry.order < first->order))
                first = &entry;
    return first;
}

} // namespace tervanauth::admin
