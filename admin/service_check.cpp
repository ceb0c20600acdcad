#include "service_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

#include "access_table.h"
#include "decision.h"
#include "quoting.h"
#include "read_file.h"

namespace tervanauth::admin
{
namespace
{

constexpr std::string_view kModuleName = "pam_tervanauth.so";
// A service file is a few lines; anything this large is not one.
constexpr std::size_t kLargestServiceFile = std::size_t{1} << 20;
// libpam follows includes without a bound; a stack deeper than this is a
// mistake or a loop.
constexpr int kDeepestInclude = 16;

// The return values a bracket control can name, as libpam spells them.
constexpr std::array<std::string_view, 33> kReturnValues = {
    "success",          "open_err",
    "symbol_err",       "service_err",
    "system_err",       "buf_err",
    "perm_denied",      "auth_err",
    "cred_insufficient", "authinfo_unavail",
    "user_unknown",     "maxtries",
    "new_authtok_reqd", "acct_expired",
    "session_err",      "cred_unavail",
    "cred_expired",     "cred_err",
    "no_module_data",   "conv_err",
    "authtok_err",      "authtok_recover_err",
    "authtok_lock_busy", "authtok_disable_aging",
    "try_again",        "ignore",
    "abort",            "authtok_expired",
    "module_unknown",   "bad_item",
    "conv_again",       "incomplete",
    "default"};

// One line of a stack, after includes are followed.
struct StackLine {
    std::string file;
    std::size_t number = 0;
    std::string type; // without a leading "-"
    std::string control;
    std::string module;
    std::vector<std::string> arguments;
    int scope = 0; // a substack is a scope of its own: its "sufficient" ends only it
};

// What a control does with the module's two answers. Actions as libpam
// names them: ignore, bad, die, ok, done, reset, or a jump over N modules.
struct Control {
    std::string on_success;
    std::string on_auth_err;
};

bool is_jump(std::string_view action)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(action.data(), action.data() + action.size(), value);
    return error == std::errc() && end == action.data() + action.size() && value > 0;
}

bool is_action(std::string_view action)
{
    return action == "ignore" || action == "bad" || action == "die" || action == "ok" ||
           action == "done" || action == "reset" || is_jump(action);
}

// The control words libpam knows, and [value=action ...]; nothing for any
// other word. Values a bracket leaves out take its "default", else "bad".
std::optional<Control> parse_control(const std::string &word)
{
    if (word == "required")
        return Control{"ok", "bad"};
    if (word == "requisite")
        return Control{"ok", "die"};
    if (word == "sufficient")
        return Control{"done", "ignore"};
    if (word == "optional")
        return Control{"ok", "ignore"};
    if (word.size() < 2 || word.front() != '[' || word.back() != ']')
        return std::nullopt;
    std::map<std::string, std::string, std::less<>> actions;
    std::string_view rest(word);
    rest = rest.substr(1, rest.size() - 2);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const auto token = rest.substr(0, rest.find_first_of(" \t"));
        rest.remove_prefix(token.size());
        const auto equals = token.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const auto value = token.substr(0, equals);
        const auto action = token.substr(equals + 1);
        if (std::find(kReturnValues.begin(), kReturnValues.end(), value) == kReturnValues.end() ||
            !is_action(action))
            return std::nullopt;
        actions[std::string(value)] = std::string(action);
    }
    const auto effective = [&](const char *value) {
        if (const auto found = actions.find(value); found != actions.end())
            return found->second;
        if (const auto fallback = actions.find("default"); fallback != actions.end())
            return fallback->second;
        return std::string("bad");
    };
    return Control{effective("success"), effective("auth_err")};
}

bool is_include_control(const std::string &word)
{
    return word == "include" || word == "substack";
}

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

// The logical lines of a service file: a backslash at a line's end joins the
// next line, and "#" begins a comment to the end of the line.
std::vector<std::pair<std::size_t, std::vector<std::string>>> lines_of(const std::string &text)
{
    std::vector<std::pair<std::size_t, std::vector<std::string>>> lines;
    std::size_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t first = number + 1;
        std::string line;
        for (;;) {
            const auto end = text.find('\n', at);
            std::string piece =
                text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            ++number;
            const bool continued = !piece.empty() && piece.back() == '\\';
            if (continued)
                piece.back() = ' ';
            line += piece;
            if (!continued || at >= text.size())
                break;
        }
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        auto words = words_of(line);
        if (!words.empty())
            lines.emplace_back(first, std::move(words));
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

// Reads a service file as the module reads a table: a regular file only, with
// a bound, every read checked.
std::string read_service_file(const std::string &path)
{
    TableOpenError why = TableOpenError::None;
    const FileDescriptor file = open_table(path.c_str(), &why);
    if (!file)
        throw ServiceReadError(quoted_path(path) + (why == TableOpenError::NotRegularFile
                                                        ? ": not a regular file"
                                                        : ": cannot read: " +
                                                              std::string(std::strerror(errno))));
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

class StackReader
{
  public:
    explicit StackReader(ServiceCheck &out) : out_(out) {}

    // The lines of `path` of type `only` (every type when empty), includes
    // and substacks followed, into `lines_`.
    void read(const std::string &path, const std::string &only, int scope, int depth)
    {
        if (std::find(chain_.begin(), chain_.end(), path) != chain_.end()) {
            error(from_file_, from_line_, "include-loop",
                  quoted_path(path) + " includes itself (through " +
                      std::to_string(chain_.size()) + " files): libpam never ends this stack");
            return;
        }
        if (depth > kDeepestInclude) {
            error(from_file_, from_line_, "include-depth",
                  "includes nest deeper than " + std::to_string(kDeepestInclude) + " files");
            return;
        }
        const std::string text = read_service_file(path);
        chain_.push_back(path);
        const std::string directory = std::filesystem::path(path).parent_path().string();
        for (auto &[number, words] : lines_of(text)) {
            if (words[0] == "@include") {
                if (words.size() >= 2)
                    follow(path, number, directory, words[1], only, scope, depth);
                continue;
            }
            if (words.size() < 3)
                continue;
            StackLine line;
            line.file = path;
            line.number = number;
            line.type = words[0].front() == '-' ? words[0].substr(1) : words[0];
            if (!only.empty() && line.type != only)
                continue;
            line.control = words[1];
            line.module = words[2];
            line.arguments.assign(words.begin() + 3, words.end());
            if (is_include_control(line.control)) {
                const int inner = line.control == "substack" ? ++scopes_ : scope;
                follow(path, number, directory, line.module, line.type, inner, depth);
                continue;
            }
            line.scope = scope;
            lines_.push_back(std::move(line));
        }
        chain_.pop_back();
    }

    std::vector<StackLine> &lines() { return lines_; }

  private:
    void error(const std::string &file, std::size_t line, const char *code, std::string message)
    {
        out_.findings.push_back({file, {line, Severity::Error, std::move(message), code}});
    }

    void follow(const std::string &path, std::size_t number, const std::string &directory,
                const std::string &name, const std::string &only, int scope, int depth)
    {
        const std::string included = name.front() == '/' ? name : directory + "/" + name;
        if (!exists(included)) {
            error(path, number, "no-include",
                  "included file " + quoted_path(included) +
                      " does not exist: libpam fails this stack");
            return;
        }
        from_file_ = path;
        from_line_ = number;
        read(included, only, scope, depth + 1);
    }

    ServiceCheck &out_;
    std::vector<StackLine> lines_;
    std::vector<std::string> chain_;
    std::string from_file_;
    std::size_t from_line_ = 0;
    int scopes_ = 0;
};

// The stack rules for one listing of the module, each in one place.
class ListingRules
{
  public:
    ListingRules(ServiceCheck &out, const std::string &service, const std::string &module_dir)
        : out_(out), service_(service), module_dir_(module_dir)
    {
    }

    void check(const std::vector<StackLine> &stack)
    {
        for (std::size_t i = 0; i < stack.size(); ++i) {
            const StackLine &line = stack[i];
            const bool known = parse_control(line.control).has_value();
            if (!known)
                error(line, "unknown-control",
                      "unknown control " + in_quotes(line.control) +
                          ": libpam rejects the line and the stack fails for everyone");
            if (!names_this_module(line.module))
                continue;
            listed_again(line);
            if (known)
                control_counts(line);
            client_asks(stack, i);
            nothing_passes_it(stack, i);
            arguments(line);
        }
        if (!first_)
            out_.findings.push_back(
                {service_,
                 {0, Severity::Error,
                  "the service does not name " + std::string(kModuleName) + ": nothing is checked",
                  "not-listed"}});
    }

  private:
    void error(const StackLine &line, const char *code, std::string message)
    {
        out_.findings.push_back({line.file, {line.number, Severity::Error, std::move(message), code}});
    }

    // Each listing asks the caution again.
    void listed_again(const StackLine &line)
    {
        if (!first_) {
            first_ = &line;
            return;
        }
        error(line, "listed-again",
              "pam_tervanauth is listed again (under " + line.type + ", first under " +
                  first_->type + " at " + quoted_path(first_->file) + ":" +
                  std::to_string(first_->number) +
                  "): each listing asks the caution again, and a second question on piped "
                  "input ends the application with status 7; list it once");
    }

    // The module's refusal must fail the stack.
    void control_counts(const StackLine &line)
    {
        const Control control = *parse_control(line.control);
        if (control.on_auth_err == "bad" || control.on_auth_err == "die")
            return;
        error(line, line.control == "sufficient" || line.control == "optional" ? "weak-control"
                                                                               : "refusal-ignored",
              "control " + line.control + " treats the module's refusal as \"" +
                  control.on_auth_err +
                  "\": a refusal or a declined caution no longer stops the application; use "
                  "required or requisite");
    }

    // No line before the module, in its management group and scope, may end
    // the stack with success or jump over it.
    void nothing_passes_it(const std::vector<StackLine> &stack, std::size_t module)
    {
        const StackLine &listing = stack[module];
        std::size_t between = 0; // modules of this group and scope between a line and the module
        for (std::size_t i = module; i-- > 0;) {
            const StackLine &line = stack[i];
            if (line.type != listing.type || line.scope != listing.scope)
                continue;
            const auto control = parse_control(line.control);
            if (control && (control->on_success == "done" ||
                            (is_jump(control->on_success) &&
                             std::stoul(control->on_success) > between)))
                error(line, "bypass",
                      in_quotes(line.module) + " (control " + line.control +
                          ") can end the stack with success before pam_tervanauth at " +
                          quoted_path(listing.file) + ":" + std::to_string(listing.number) +
                          " is asked: a user it accepts skips the access check");
            ++between;
        }
    }

    void warning(const StackLine &line, const char *code, std::string message)
    {
        out_.findings.push_back(
            {line.file, {line.number, Severity::Warning, std::move(message), code}});
    }

    // Where the stock clients named by the service file will not ask the
    // module, or ask it too early: what each was seen to call.
    void client_asks(const std::vector<StackLine> &stack, std::size_t module)
    {
        const StackLine &line = stack[module];
        const std::string client = std::filesystem::path(service_).filename().string();
        if (client == "sshd") {
            warning(line, "not-in-sshd",
                    "the module does not belong in sshd's stack: with key authentication sshd "
                    "never calls auth, and under account or session the program is sshd's "
                    "process title; list it in the applications started in the session");
            return;
        }
        if ((client == "runuser" || client == "runuser-l") &&
            (line.type == "auth" || line.type == "account")) {
            warning(line, "client-skips-group",
                    client + " calls neither pam_authenticate nor pam_acct_mgmt: under " +
                        line.type + " the module is never asked; only session is");
            return;
        }
        if (client == "sudo" && line.type == "auth") {
            warning(line, "client-skips-group",
                    "sudo skips auth while its credentials are cached: the second sudo runs "
                    "without the module; list it under account");
            return;
        }
        if (client == "login" && line.type == "auth") {
            static constexpr std::array<std::string_view, 5> kPasswordModules = {
                "pam_unix.so", "pam_sss.so", "pam_ldap.so", "pam_krb5.so", "pam_winbind.so"};
            const bool password_first = std::any_of(
                stack.begin(), stack.begin() + static_cast<long>(module), [&](const StackLine &l) {
                    const auto slash = l.module.rfind('/');
                    const std::string name =
                        slash == std::string::npos ? l.module : l.module.substr(slash + 1);
                    return l.type == "auth" &&
                           std::find(kPasswordModules.begin(), kPasswordModules.end(), name) !=
                               kPasswordModules.end();
                });
            if (!password_first)
                warning(line, "caution-before-password",
                        "no password module comes before the module under auth: login shows "
                        "the caution to anyone who types a user name, before the password; "
                        "list it after @include common-auth");
        }
    }

    void arguments(const StackLine &line)
    {
        if (!out_.lists_module) {
            out_.lists_module = true;
            out_.module_arguments = line.arguments;
        }
        const std::string module_path =
            line.module.front() == '/' ? line.module : module_dir_ + "/" + line.module;
        if (!exists(module_path))
            error(line, "no-module",
                  "module " + quoted_path(module_path) +
                      " does not exist: libpam reports \"Module is unknown\" and the stack fails");
        std::vector<const char *> argv;
        argv.reserve(line.arguments.size());
        for (const auto &argument : line.arguments)
            argv.push_back(argument.c_str());
        const ModuleArguments arguments =
            parse_module_arguments(static_cast<int>(argv.size()), argv.data());
        if (arguments.table_count < 1 || arguments.table_count > 2) {
            error(line, "table-count",
                  std::to_string(arguments.table_count) +
                      " tables: the module takes one or two, and refuses every request");
            return;
        }
        const auto tables = arguments.tables();
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const std::string table = tables[i];
            const char *which = tables.size() == 1 ? "the table"
                                : i == 0           ? "the local table"
                                                   : "the remote table";
            if (!is_absolute_table_path(table.c_str()))
                error(line, "relative-table",
                      std::string(which) + " " + in_quotes(table) +
                          " is not an absolute path: the module refuses every request");
            else if (!exists(table))
                error(line, "no-table",
                      std::string(which) + " " + quoted_path(table) +
                          " does not exist: the module refuses " +
                          (tables.size() == 1 ? "every request"
                           : i == 0           ? "every request outside SSH logins"
                                              : "every SSH login"));
            else
                out_.tables.push_back(table);
        }
    }

    ServiceCheck &out_;
    const std::string &service_;
    const std::string &module_dir_;
    const StackLine *first_ = nullptr;
};

} // namespace

ServiceCheck check_service(const std::string &path, const std::string &module_dir)
{
    ServiceCheck out;
    StackReader reader(out);
    reader.read(path, "", 0, 0);
    ListingRules(out, path, module_dir).check(reader.lines());
    return out;
}

} // namespace tervanauth::admin
