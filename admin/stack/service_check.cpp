#include "stack/service_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <pwd.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "decision.h"
#include "file_descriptor.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "stack/module_file.h"
#include "stack/stack_run.h"
#include "system/group_db.h"
#include "system/local_files.h"
#include "system/read_as.h"
#include "system/safe_path.h"

namespace tervanauth::admin
{
namespace
{

bool exists(const std::string &path)
{
    struct stat status {
    };
    return ::stat(path.c_str(), &status) == 0;
}

std::string place(const StackEntry &entry)
{
    return quoted_path(entry.file) + ":" + std::to_string(entry.line);
}

// A regular file that begins with the ELF magic number.
bool is_shared_object(const std::string &path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {
    };
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    std::array<char, 4> magic{};
    return ::read(file.get(), magic.data(), magic.size()) == 4 &&
           std::string_view(magic.data(), magic.size()) == "\x7f"
                                                           "ELF";
}

bool is_word(std::string_view word, const char *keyword)
{
    return ::strcasecmp(std::string(word).c_str(), keyword) == 0;
}

// What the modules whose behaviour is fixed return for each group; nullopt
// for a module that may return anything.
std::optional<std::vector<int>> fixed_returns(const StackEntry &entry, Group group)
{
    const std::string_view name = base_name(entry.module);
    if (name == "pam_permit.so")
        return std::vector<int>{kPamSuccess};
    if (name == "pam_deny.so") {
        switch (group) {
        case Group::Auth:
        case Group::Account:
            return std::vector<int>{kPamAuthErr};
        case Group::Session:
            return std::vector<int>{kPamSessionErr};
        case Group::Password:
            return std::vector<int>{kPamAuthtokErr};
        }
    }
    return std::nullopt;
}

std::vector<int> any_return()
{
    std::vector<int> values;
    for (int value = 0; value < kPamReturnValues; ++value)
        if (value != kPamIncomplete)
            values.push_back(value);
    return values;
}

// Who is calling: what the module answers, and whether the caller is root
// (pam_rootok succeeds for root only).
struct Caller {
    int module_answer = kPamAuthErr;
    bool root = false;
};

// What a line's module may return; one that does not load returns
// module_unknown, whatever its name; one whose loading cannot be told may
// do either: anything at all.
std::vector<int> returns_for(const StackEntry &entry, Group group, const Caller &caller,
                             Loading loading)
{
    if (loading == Loading::DoesNotLoad)
        return {kPamModuleUnknown};
    if (names_this_module(entry))
        return loading == Loading::Loads
                   ? std::vector<int>{caller.module_answer}
                   : std::vector<int>{caller.module_answer, kPamModuleUnknown};
    if (loading == Loading::NotKnown)
        return any_return();
    if (base_name(entry.module) == "pam_rootok.so")
        return caller.root ? std::vector<int>{kPamSuccess} : std::vector<int>{kPamAuthErr};
    if (const auto fixed = fixed_returns(entry, group))
        return *fixed;
    return any_return();
}

// The files other forms of a stock client read in place of this one.
struct Sibling {
    std::string_view service;
    std::string_view sibling;
    std::string_view form; // the command that reads the sibling
};
constexpr std::array<Sibling, 6> kSiblings = {{
    {"sudo", "sudo-i", "sudo -i"},
    {"sudo-i", "sudo", "sudo"},
    {"su", "su-l", "su -"},
    {"su-l", "su", "su"},
    {"runuser", "runuser-l", "runuser -l"},
    {"runuser-l", "runuser", "runuser"},
}};

class ServiceRules
{
  public:
    ServiceRules(ServiceCheck &out, const std::string &service, const Libpam &libpam)
        : out_(out), service_(service), libpam_(libpam),
          client_(std::filesystem::path(service).filename().string())
    {
    }

    // Every rule for the stack libpam builds from the service.
    void check(const ServiceStack &stack)
    {
        open_in_order(stack);
        for (const auto &problem : stack.problems)
            out_.findings.push_back(
                {problem.file, {problem.line, Severity::Error, problem.message, problem.code}});
        std::vector<std::pair<Group, const StackEntry *>> listings;
        for (const Group group : kGroups)
            for (const auto &entry : stack.chain(group))
                if (names_this_module(entry))
                    listings.emplace_back(group, &entry);
        std::sort(listings.begin(), listings.end(),
                  [](const auto &a, const auto &b) { return a.second->order < b.second->order; });
        for (const auto &[group, listing] : listings) {
            listed_again(group, *listing);
            arguments(*listing);
        }
        for (const Group group : kGroups) {
            const auto &chain = stack.chain(group);
            const auto listed = std::find_if(chain.begin(), chain.end(), names_this_module);
            if (listed == chain.end())
                continue;
            client_asks(chain, group, *listed);
            if (!stack.fails_every_call)
                judge(chain, group, stack.problems.empty());
        }
        if (listings.empty() && !stack.fails_every_call)
            out_.findings.push_back(
                {service_,
                 {0, Severity::Error,
                  "the service does not name " + std::string(kModuleName) + ": nothing is checked",
                  "not-listed"}});
    }

    // Whether some walk of `chain` lets a user through whom the module, if
    // the chain names it, refuses: the stack of a file libpam reads instead
    // of the service, for the users who cannot read the service.
    bool lets_refused_user_through(const ServiceStack &stack, Group group)
    {
        open_in_order(stack);
        const auto &chain = stack.chain(group);
        return successful_run(chain,
                              [&](std::size_t i) {
                                  return returns_for(chain[i], group, Caller{kPamAuthErr, false},
                                                     loads(chain[i], group));
                              })
            .has_value();
    }

    // The groups the module is listed under.
    std::vector<Group> listed_groups(const ServiceStack &stack) const
    {
        std::vector<Group> groups;
        for (const Group group : kGroups) {
            const auto &chain = stack.chain(group);
            if (std::any_of(chain.begin(), chain.end(), names_this_module))
                groups.push_back(group);
        }
        return groups;
    }

  private:
    void error(const StackEntry &line, const char *code, std::string message)
    {
        out_.findings.push_back(
            {line.file, {line.line, Severity::Error, std::move(message), code}});
    }

    void warning(const StackEntry &line, const char *code, std::string message)
    {
        out_.findings.push_back(
            {line.file, {line.line, Severity::Warning, std::move(message), code}});
    }

    // Each listing asks the caution again.
    void listed_again(Group group, const StackEntry &line)
    {
        if (first_ == nullptr) {
            first_ = &line;
            first_group_ = group;
            return;
        }
        // A use asks a confirmed caution once, so a listing under each group
        // a client calls is sound; a second listing in the same group
        // decides and asks again.
        const std::string where = "pam_tervanauth is listed again (under " +
                                  std::string(group_name(group)) + ", first under " +
                                  std::string(group_name(first_group_)) + " at " + place(*first_) +
                                  ")";
        if (group == first_group_)
            error(line, "listed-again",
                  where + ": the same call decides twice, and a listing with another table "
                          "asks its caution again; list it once in a group");
        else
            warning(line, "listed-again",
                    where + ": each call decides again (a caution confirmed earlier in the "
                            "transaction is not asked again for the same row); list it only "
                            "where the client needs it");
    }

    // The walks of one group's chain: for a user the module refuses, for
    // root's own calls, and for a user it grants.
    void judge(const std::vector<StackEntry> &chain, Group group, bool no_problems)
    {
        const StackEntry &listing = *std::find_if(chain.begin(), chain.end(), names_this_module);
        const bool bypassed = bypasses(chain, group, Caller{kPamAuthErr, false});
        const auto root_run = successful_run(chain, [&](std::size_t i) {
            return returns_for(chain[i], group, Caller{kPamAuthErr, true}, loads(chain[i], group));
        });
        // A module that fails to load must not open the gate either, though
        // it loads today.
        const int refusal = listing.actions[kPamAuthErr];
        if ((refusal == kBad || refusal == kDie) && loads(listing, group) == Loading::Loads)
            (void)bypasses(chain, group, Caller{kPamModuleUnknown, false});
        if (!bypassed) {
            weak_control(listing);
            // pam_rootok letting root past the gate is no finding: root can
            // change the tables anyway. Its absence in sudo is one.
            if (!root_run && (client_ == "sudo" || client_ == "sudo-i") &&
                group == Group::Account) {
                warning(listing, "root-gated",
                        "root's own sudo is gated too: unless root is in a group of the "
                        "program's row, scripts that run sudo as root are refused (\"account "
                        "validation failure\"); list \"account sufficient pam_rootok.so\" "
                        "before the module to let root through");
            }
        }
        if (no_problems && !successful_run(chain, [&](std::size_t i) {
                return returns_for(chain[i], group, Caller{kPamSuccess, false},
                                   loads(chain[i], group));
            }))
            error(listing, "never-grants",
                  "no walk of this " + std::string(group_name(group)) +
                      " stack lets a user through, not even one the module grants: libpam "
                      "fails it for everyone");
    }

    // Each line that lets a refused user through, each named once: after
    // one is found it is taken as harmless and the walks are tried again.
    bool bypasses(std::vector<StackEntry> chain, Group group, const Caller &caller)
    {
        bool any = false;
        for (std::size_t round = 0; round <= chain.size(); ++round) {
            const auto run = successful_run(chain, [&](std::size_t i) {
                return returns_for(chain[i], group, caller, loads(chain[i], group));
            });
            if (!run)
                break;
            any = true;
            const std::size_t culprit = name_culprit(chain, *run, caller);
            if (names_this_module(chain[culprit])) {
                chain[culprit].actions[kPamAuthErr] = kBad;
                chain[culprit].actions[kPamModuleUnknown] = kBad;
            } else
                chain[culprit].actions.fill(kIgnore);
        }
        return any;
    }

    // The line a successful walk for a refused user owes its success to: a
    // line that ended or jumped the walk past the module, the module's own
    // control, or a reset after the refusal. Reports it and returns its entry.
    std::size_t name_culprit(const std::vector<StackEntry> &chain, const std::vector<RunStep> &run,
                             const Caller &caller)
    {
        const auto called = std::find_if(run.begin(), run.end(), [&](const RunStep &step) {
            return names_this_module(chain[step.entry]);
        });
        if (called == run.end()) {
            for (const RunStep &step : run)
                for (std::size_t skipped = step.entry + 1; skipped < step.next; ++skipped)
                    if (names_this_module(chain[skipped])) {
                        const StackEntry &line = chain[step.entry];
                        error(line, "bypass",
                              in_quotes(line.module) + " (control " + line.control + ") on " +
                                  std::string(return_value_name(step.value)) + " " +
                                  (step.action == kDone ? "ends the stack with success"
                                                        : "jumps over the module") +
                                  " before pam_tervanauth at " + place(chain[skipped]) +
                                  " is asked, and the stack then succeeds: a user it accepts "
                                  "skips the access check");
                        return step.entry;
                    }
            // A chain of fixed results can succeed only past the module.
            return run.front().entry;
        }
        const StackEntry &module = chain[called->entry];
        if (called->value == kPamModuleUnknown && called->action != kBad &&
            called->action != kDie) {
            // Today, where the module does not load (or may not); else in
            // the walk that asks what its failing to load would do.
            const bool today = caller.module_answer != kPamModuleUnknown;
            error(module, today ? "refusal-ignored" : "unknown-ignored",
                  "control " + module.control + " treats module_unknown as \"" +
                      action_name(called->action) + "\", and the stack then succeeds: " +
                      (today ? "libpam may not load the module here, and then lets a refused "
                               "user in"
                             : "wherever libpam cannot load the module (a broken upgrade, a "
                               "library gone, a module of another architecture) it lets "
                               "everyone in without its decision") +
                      "; use required or requisite");
            return called->entry;
        }
        if (called->action != kBad && called->action != kDie) {
            error(module,
                  is_word(module.control, "sufficient") || is_word(module.control, "optional")
                      ? "weak-control"
                      : "refusal-ignored",
                  "control " + module.control + " treats the module's refusal as \"" +
                      action_name(called->action) +
                      "\", and the stack then succeeds: a refused user is let in; use required "
                      "or requisite");
            return called->entry;
        }
        for (auto step = called + 1; step != run.end(); ++step)
            if (step->action == kReset) {
                const StackEntry &line = chain[step->entry];
                error(line, "refusal-reset",
                      in_quotes(line.module) + " (control " + line.control + ") on " +
                          std::string(return_value_name(step->value)) +
                          " resets the stack's verdict after pam_tervanauth at " + place(module) +
                          " refused, and the stack then succeeds: a refused "
                          "user is let in");
                return step->entry;
            }
        return called->entry;
    }

    // A control that does not fail the stack on a refusal holds only while
    // no line after it grants: a warning where no walk succeeds today.
    void weak_control(const StackEntry &listing)
    {
        const int action = listing.actions[kPamAuthErr];
        if (action == kBad || action == kDie)
            return;
        warning(listing,
                is_word(listing.control, "sufficient") || is_word(listing.control, "optional")
                    ? "weak-control"
                    : "refusal-ignored",
                "control " + listing.control + " treats the module's refusal as \"" +
                    action_name(action) +
                    "\": the refusal holds only while no line after it lets the user through; "
                    "use required or requisite");
    }

    // Where the stock clients named by the service file will not ask the
    // module, or ask it too early: what each was seen to call. A group the
    // client never calls is an error: the stack does not gate it.
    void client_asks(const std::vector<StackEntry> &chain, Group group, const StackEntry &line)
    {
        if (client_ == "sshd") {
            const std::string title = libpam_.release == LibpamRelease::V1_5
                                          ? "\"sshd: USER [priv]\""
                                          : "\"sshd-session: USER [priv]\"";
            if (group == Group::Auth)
                error(line, "not-in-sshd",
                      "sshd never calls auth for a login by key, so the module is not asked "
                      "there; with a password it is asked under sshd's process title (" +
                          title +
                          "), so it refuses every such login; list it in the applications "
                          "started in the session");
            else // a stack that refuses every login fails the check, as one that lets
                 // a refused user in does
                error(line, "not-in-sshd",
                      "the module does not belong in sshd's stack: under " +
                          std::string(group_name(group)) +
                          " the program it names is sshd's process title (" + title +
                          "), so it refuses every login; list it in the applications started "
                          "in the session");
            return;
        }
        if ((client_ == "runuser" || client_ == "runuser-l") &&
            (group == Group::Auth || group == Group::Account)) {
            error(line, "client-skips-group",
                  client_ + " calls neither pam_authenticate nor pam_acct_mgmt: under " +
                      std::string(group_name(group)) +
                      " the module is never asked; list it under session");
            return;
        }
        if ((client_ == "sudo" || client_ == "sudo-i") && group == Group::Auth) {
            error(line, "client-skips-group",
                  "sudo skips auth while its credentials are cached: the second sudo runs "
                  "without the module; list it under account");
            return;
        }
        if (client_ == "login" && group == Group::Auth) {
            static constexpr std::array<std::string_view, 5> kPasswordModules = {
                "pam_unix.so", "pam_sss.so", "pam_ldap.so", "pam_krb5.so", "pam_winbind.so"};
            const bool password_first =
                std::any_of(chain.begin(), chain.end(), [&](const StackEntry &entry) {
                    return entry.order < line.order &&
                           std::find(kPasswordModules.begin(), kPasswordModules.end(),
                                     base_name(entry.module)) != kPasswordModules.end();
                });
            if (!password_first)
                warning(line, "caution-before-password",
                        "no password module comes before the module under auth: login shows "
                        "the caution to anyone who types a user name, before the password; "
                        "list it after @include common-auth");
        }
    }

    void arguments(const StackEntry &line)
    {
        out_.lists_module = true;
        if (const ModuleFile &module = module_of(line); module.loading == Loading::DoesNotLoad)
            error(line, "no-module",
                  "module " + quoted_path(module_places(line.module).front()) + " does not load (" +
                      module.why + "): libpam returns module_unknown there and the stack fails");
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
            else if (std::find(out_.tables.begin(), out_.tables.end(), table) == out_.tables.end())
                out_.tables.push_back(table);
        }
    }

    // The files libpam tries for a module, in its order: a path as given, or
    // the module directory and then Debian's second one.
    std::vector<std::string> module_places(const std::string &module) const
    {
        if (!module.empty() && module.front() == '/')
            return {module};
        return {libpam_.module_dir + "/" + module, libpam_.isa_dir + "/" + module};
    }

    // What libpam's loader makes of the line's module: the first of its
    // places that loads, else the first whose loading cannot be told, else
    // the first that is there. Asked in the order libpam opens the modules
    // (the order it reads the lines), each with the ones opened before it.
    const ModuleFile &module_of(const StackEntry &entry)
    {
        const auto known = modules_.find(entry.module);
        if (known != modules_.end())
            return known->second;
        ModuleFile chosen;
        std::string chosen_place;
        for (const auto &place : module_places(entry.module)) {
            ModuleFile module = inspect_module(place, libpam_.loader, opened_);
            const auto rank = [](const ModuleFile &m) {
                return m.loading == Loading::Loads      ? 3
                       : m.loading == Loading::NotKnown ? 2
                       : m.found                        ? 1
                                                        : 0;
            };
            if (rank(module) > rank(chosen)) {
                chosen = std::move(module);
                chosen_place = place;
            }
            if (chosen.loading == Loading::Loads)
                break;
        }
        if (!chosen.found)
            chosen.why = "no such file, or not a shared object";
        if (chosen.loading == Loading::Loads)
            opened_.push_back(chosen_place);
        if (chosen.cut)
            error(entry, "module-cut",
                  "module " + quoted_path(entry.module) + " is " + chosen.why +
                      ": libpam would map past its end, which can kill the application (SIGBUS)");
        if (chosen.loading == Loading::NotKnown ||
            (chosen.loading == Loading::Loads && !chosen.functions_known))
            warning(entry, "load-unknown",
                    "cannot tell whether libpam " +
                        std::string(chosen.loading == Loading::NotKnown
                                        ? "loads module "
                                        : "finds the group's function in module ") +
                        quoted_path(chosen_place) + " (" + chosen.why +
                        "): the check takes both, that libpam calls it and it returns anything, "
                        "and that it returns module_unknown");
        opened_names_.push_back(entry.module);
        return modules_.emplace(entry.module, std::move(chosen)).first->second;
    }

    // Whether libpam calls the line's module for `group`: dlopen loads it,
    // and dlsym finds the group's function; otherwise the line returns
    // module_unknown. Its code is never run here: that would run it as root.
    Loading loads(const StackEntry &entry, Group group)
    {
        if (entry.kind != StackEntry::Kind::Module)
            return Loading::Loads;
        static constexpr std::array<const char *, 4> kFunctions = {
            "pam_sm_authenticate", "pam_sm_acct_mgmt", "pam_sm_open_session", "pam_sm_chauthtok"};
        const ModuleFile &module = module_of(entry);
        if (module.loading != Loading::Loads)
            return module.loading;
        if (!module.functions_known)
            return Loading::NotKnown;
        return module.functions.count(kFunctions[static_cast<std::size_t>(group)]) > 0
                   ? Loading::Loads
                   : Loading::DoesNotLoad;
    }

  public:
    // Every file libpam or the loader opens for the modules asked about so
    // far, in that order: each place libpam tries for a module (a file in
    // the first of another architecture sends it to the second), and every
    // library the loader maps for one that loads.
    std::vector<std::pair<std::string, const char *>> files_mapped() const
    {
        std::vector<std::pair<std::string, const char *>> files;
        for (const auto &name : opened_names_) {
            for (const auto &place : module_places(name))
                if (is_shared_object(place))
                    files.emplace_back(place, "a module file");
            for (const auto &library : modules_.at(name).libraries)
                files.emplace_back(library, "a library a module needs");
        }
        return files;
    }

    // Every line's module, in the order libpam opens them.
    void open_in_order(const ServiceStack &stack)
    {
        std::vector<const StackEntry *> lines;
        for (const auto &chain : stack.chains)
            for (const auto &entry : chain)
                if (entry.kind == StackEntry::Kind::Module)
                    lines.push_back(&entry);
        std::sort(lines.begin(), lines.end(),
                  [](const StackEntry *a, const StackEntry *b) { return a->order < b->order; });
        for (const StackEntry *line : lines)
            (void)module_of(*line);
    }

  private:
    ServiceCheck &out_;
    const std::string &service_;
    const Libpam &libpam_;
    const std::string client_;
    std::map<std::string, ModuleFile> modules_;
    std::vector<std::string> opened_;       // the module files libpam has open so far
    std::vector<std::string> opened_names_; // the modules asked about, in that order
    const StackEntry *first_ = nullptr;
    Group first_group_ = Group::Auth;
};

// The file libpam reads for service `name` (lower case already) when it
// looks in `dir`: the file there, then, for /etc/pam.d, the vendor
// directory's, then "other" the same way, passing over `unreadable`. Empty
// when there is none at all: libpam then fails every call.
std::string file_libpam_reads(const std::string &dir, const std::string &name, const Libpam &libpam,
                              const std::string &unreadable = {})
{
    std::vector<std::string> dirs = {dir};
    if (std::filesystem::path(dir) == std::filesystem::path(libpam.include_dir))
        dirs.push_back(libpam.vendor_dir);
    for (const std::string &service : {name, std::string("other")})
        for (const auto &where : dirs) {
            std::string path = where;
            path += "/";
            path += service;
            if (path != unreadable && exists(path))
                return path;
        }
    return {};
}

// What libpam does with `path`, the file it reads in place of a service.
std::string fallback_text(const std::string &path)
{
    if (path.empty())
        return "no file at all, and fails every call";
    return quoted_path(path) + (std::filesystem::path(path).filename() == "other"
                                    ? " (\"other\"), without this stack"
                                    : "");
}

std::string falls_back_to(const std::string &dir, const std::string &name, const Libpam &libpam,
                          const std::string &unreadable = {})
{
    return fallback_text(file_libpam_reads(dir, name, libpam, unreadable));
}

// pam_start lowers the service name an application gives: a file whose
// name has upper-case letters is never read.
void check_service_name(ServiceCheck &out, const std::string &service, const Libpam &libpam)
{
    const std::filesystem::path path(service);
    const std::string name = path.filename().string();
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    if (lowered == name)
        return;
    out.findings.push_back(
        {service,
         {0, Severity::Error,
          "libpam lowers the service name an application asks for and never reads a file "
          "named with upper-case letters: an application that asks for " +
              in_quotes(name) + " reads " +
              falls_back_to(path.parent_path().string(), lowered, libpam),
          "service-name-case"}});
}

// The users and groups an access ACL names, each once; none where the
// file has no ACL.
struct AclNames {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
};

AclNames named_by_acl(const std::string &file)
{
    static constexpr char kAccessAcl[] = "system.posix_acl_access";
    constexpr std::uint16_t kUser = 0x02;
    constexpr std::uint16_t kGroup = 0x08;
    // As large as an extended attribute can be: a smaller buffer fails on a
    // long ACL, which would then read as no ACL at all.
    std::vector<unsigned char> acl(std::size_t{64} * 1024);
    const ssize_t size = ::getxattr(file.c_str(), kAccessAcl, acl.data(), acl.size());
    AclNames names;
    for (ssize_t at = 4; size > 0 && at + 8 <= size; at += 8) {
        std::uint16_t tag = 0;
        std::uint32_t id = 0;
        std::memcpy(&tag, acl.data() + at, 2);
        std::memcpy(&id, acl.data() + at + 4, 4);
        if (tag == kUser)
            names.users.push_back(id);
        else if (tag == kGroup)
            names.groups.push_back(id);
    }
    return names;
}

// One kind of application the kernel tells apart when it opens a file:
// one of a user the file or a directory on its way names (its owner, or
// an ACL entry), one of a member of a group they name and of no other such
// group, or one of the others.
struct ReaderClass {
    std::string name; // "user alice", "the members of group ops"; empty for the others
    UserEntry user;
    std::vector<gid_t> groups;
};

// The classes that can read `file` differently: the others, then every
// non-root owner, named user, owning group and named group of the file and
// of the directories on its way. A group of root's is left out: its
// members are taken to be root's own.
std::vector<ReaderClass> reader_classes(const std::string &file)
{
    constexpr auto kNobody = static_cast<uid_t>(-2);
    constexpr auto kNoGroup = static_cast<gid_t>(-2);
    std::vector<ReaderClass> classes = {{"", {"", kNobody, kNoGroup}, {}}};
    std::set<uid_t> users;
    std::set<gid_t> groups;
    for (std::filesystem::path step(file);; step = step.parent_path()) {
        struct stat status {
        };
        if (::stat(step.c_str(), &status) == 0) {
            users.insert(status.st_uid);
            groups.insert(status.st_gid);
        }
        const AclNames named = named_by_acl(step.string());
        users.insert(named.users.begin(), named.users.end());
        groups.insert(named.groups.begin(), named.groups.end());
        if (step == step.root_path() || step.parent_path() == step)
            break;
    }
    for (const uid_t uid : users) {
        if (uid == 0)
            continue;
        const passwd *entry = ::getpwuid(uid); // NOLINT(concurrency-mt-unsafe): one thread
        if (entry != nullptr) {
            UserEntry user{entry->pw_name, uid, entry->pw_gid};
            classes.push_back({"user " + user.name, user, group_list_of(user)});
        } else {
            classes.push_back({"user " + std::to_string(uid), {"", uid, kNoGroup}, {}});
        }
    }
    for (const gid_t gid : groups) {
        if (gid == 0)
            continue;
        const auto group = group_by_id(gid);
        classes.push_back({"the members of group " + (group ? group->name : std::to_string(gid)),
                           {"", kNobody, gid},
                           {gid}});
    }
    return classes;
}

// " (mode 0640)" for the file, " (the directory D, mode 0750)" for a
// directory on its way.
std::string stopping_place(const std::string &file, const std::string &at)
{
    struct stat status {
    };
    if (::stat(at.c_str(), &status) != 0)
        return "";
    if (at == file)
        return " (mode " + mode_text(status.st_mode) + ")";
    return " (the directory " + at + ", mode " + mode_text(status.st_mode) + ")";
}

void check_owners(ServiceCheck &out, const std::string &service, const ServiceStack &stack,
                  ServiceRules &rules, const Libpam &libpam);

// Who can read a file libpam opens with the application's rights, as the
// kernel answers for each kind of application: one that others cannot read
// is a stack of its own for every application that cannot (libpam reads
// "other" for a service file, and fails the line that includes an included
// one); so is one that a named user or group, or the file's own group,
// cannot read where others can.
void check_readers(ServiceCheck &out, const std::string &service, const ServiceStack &stack,
                   const Libpam &libpam)
{
    std::vector<std::string> files = {service};
    for (const auto &chain : stack.chains)
        for (const auto &entry : chain)
            if (std::find(files.begin(), files.end(), entry.file) == files.end())
                files.push_back(entry.file);
    const std::filesystem::path path(service);
    for (const auto &file : files) {
        // A service named by a relative path is read from where the tool
        // runs; the kernel is asked down from "/".
        const std::string where = std::filesystem::absolute(file).lexically_normal().string();
        const std::vector<ReaderClass> classes = reader_classes(where);
        const ReadAnswer others = read_answer_as(classes[0].user, classes[0].groups, where);
        bool unknown = others.readable == Readable::NotKnown;
        std::vector<std::string> readers;
        std::vector<std::string> shut_out;
        for (std::size_t i = 1; i < classes.size() && !unknown; ++i) {
            const ReadAnswer answer = read_answer_as(classes[i].user, classes[i].groups, where);
            unknown = answer.readable == Readable::NotKnown;
            if (answer.readable == Readable::Yes && others.readable == Readable::No)
                readers.push_back(classes[i].name);
            if (answer.readable == Readable::No && others.readable == Readable::Yes)
                shut_out.push_back(classes[i].name +
                                   (answer.denied_at == where
                                        ? ""
                                        : " (by the directory " + answer.denied_at + ")"));
        }
        if (unknown) {
            out.readers_unknown = true;
            out.findings.push_back(
                {file,
                 {0, Severity::Warning,
                  "cannot tell whether applications that do not run as root can read it (run "
                  "the check as root): those that cannot get another stack",
                  "readers-unknown"}});
            continue;
        }
        const bool others_read = others.readable == Readable::Yes;
        if (others_read && shut_out.empty())
            continue;
        const std::string mode =
            others_read ? stopping_place(where, where) : stopping_place(where, others.denied_at);
        std::string who;
        if (!others_read) {
            who = "every application that does not run as root";
            for (const auto &reader : readers)
                who += reader.rfind("user ", 0) == 0
                           ? " or as " + reader
                           : " or as a member of group " +
                                 reader.substr(std::strlen("the members of group "));
        }
        for (const auto &one : shut_out) {
            who += who.empty() ? "" : ", ";
            who += one;
        }
        // Where no one but root reads the file, an ACL entry that shuts a
        // user out changes nothing: root alone reads it all the same.
        const bool root_only = !others_read && readers.empty();
        if (file != service) {
            std::string message;
            if (root_only)
                message = "only applications that run as root can read this included file" + mode +
                          ": for every other application libpam fails the line that includes "
                          "it, and the stack fails; make it readable by others (0644)";
            else
                message = "not every application can read this included file" + mode + ": for " +
                          who.append(", libpam fails the line that includes it, and the stack "
                                     "fails; make it readable by every user (0644, with no ACL "
                                     "entry that shuts one out)");
            out.findings.push_back({file, {0, Severity::Warning, message, "root-only-include"}});
            continue;
        }
        // The users who cannot read the service have a stack of their own:
        // the file libpam reads instead, judged for the groups the module is
        // listed under here.
        const std::string instead = file_libpam_reads(path.parent_path().string(),
                                                      path.filename().string(), libpam, service);
        std::string lets_in;
        if (!instead.empty()) {
            const ServiceStack theirs =
                read_service_stack(instead, libpam.include_dir, libpam.release);
            ServiceCheck scratch;
            ServiceRules rules(scratch, instead, libpam);
            for (const Group listed : ServiceRules(scratch, service, libpam).listed_groups(stack))
                if (!theirs.fails_every_call && rules.lets_refused_user_through(theirs, listed))
                    lets_in += (lets_in.empty() ? "" : " and ") + std::string(group_name(listed));
            // What those users' libpam reads and maps is theirs to change
            // no more than the service's own files.
            check_owners(out, instead, theirs, rules, libpam);
        }
        const std::string falls_back = fallback_text(instead);
        std::string message = root_only ? "only applications that run as root can read this file" +
                                              mode + "; for every other application libpam reads "
                                        : "not every application can read this file" + mode +
                                              ": for " + who.append(", libpam reads ");
        message += falls_back;
        message += root_only ? "" : " instead";
        if (!lets_in.empty())
            message += ", whose " + lets_in + " stack lets a user in without the module's decision";
        else
            message += ", which refuses them: their applications do not start";
        message += root_only ? "; make it readable by others (0644)"
                             : "; make it readable by every user (0644, with no ACL entry that "
                               "shuts one out)";
        // A user let in by another stack is a way past the gate; users
        // refused by it are only refused, unless that is every user but root.
        const Severity severity =
            !lets_in.empty() || root_only ? Severity::Error : Severity::Warning;
        out.findings.push_back({file, {0, severity, message, "root-only-service"}});
    }
}

// Every file of the stack, and every directory on the way to it, only root
// may change: whoever can write the service file, an include or a module
// file decides what libpam runs, and the gate with it. Links are followed as
// libpam's open and dlopen follow them.
void check_owners(ServiceCheck &out, const std::string &service, const ServiceStack &stack,
                  ServiceRules &rules, const Libpam &libpam)
{
    std::vector<std::pair<std::string, const char *>> files = {{service, "the service file"}};
    const auto add = [&](const std::string &file, const char *what) {
        if (file.empty())
            return;
        for (const auto &known : files)
            if (known.first == file)
                return;
        files.emplace_back(file, what);
    };
    for (const auto &chain : stack.chains)
        for (const auto &entry : chain)
            add(entry.file, "an included file");
    rules.open_in_order(stack);
    for (const auto &[file, what] : rules.files_mapped())
        add(file, what);
    const std::string owner =
        libpam.owner == 0 ? std::string("root") : "uid " + std::to_string(libpam.owner);
    for (const auto &[file, what] : files) {
        const auto error = [&, &file = file](const char *code, const std::string &message) {
            out.findings.push_back({file, {0, Severity::Error, message, code}});
        };
        struct stat status {
        };
        if (::stat(file.c_str(), &status) != 0)
            continue; // a file that is not there is reported where it is named
        if (status.st_uid != 0 && status.st_uid != libpam.owner)
            error("owner", "owned by uid " + std::to_string(status.st_uid) + ", not " + owner +
                               ": whoever owns " + what + " decides what libpam runs");
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            error("writable", "writable by group or others (mode " + mode_text(status.st_mode) +
                                  "): whoever can write " + what + " decides what libpam runs");
        if (const auto problem =
                unsafe_directory(std::filesystem::absolute(file).string(), libpam.owner))
            error(problem->code, problem->message + ", " + what + " included");
    }
}

// Groups from a directory cost searches per item of a row without
// grouplist; with it, the user's groups are fetched once.
void check_group_lookups(ServiceCheck &out, const StackEntry *listing, const Libpam &libpam)
{
    if (listing == nullptr)
        return;
    for (const auto &argument : listing->arguments)
        if (argument == "grouplist")
            return;
    std::string directories;
    for (const auto &source : nsswitch_sources(local_file_text(libpam.nsswitch.c_str()), "group"))
        if (source == "ldap" || source == "sss")
            directories += (directories.empty() ? "" : " and ") + source;
    if (directories.empty())
        return;
    out.findings.push_back(
        {listing->file,
         {listing->line, Severity::Warning,
          "nsswitch.conf looks groups up in " + directories +
              " and the module line has no \"grouplist\": each item of a row is then a "
              "directory search of its own (79 searches for a refused start on a 20-item row "
              "through nslcd, against 23 with grouplist, for the same verdict); add grouplist",
          "no-grouplist"}});
}

// The same client's other service file, for the groups the module is listed
// under here: it must reach the module too, or that form of the client lets
// a refused user in.
void check_sibling(ServiceCheck &out, const std::string &service, const std::vector<Group> &groups,
                   const Libpam &libpam)
{
    const std::string client = std::filesystem::path(service).filename().string();
    const auto sibling = std::find_if(kSiblings.begin(), kSiblings.end(),
                                      [&](const Sibling &s) { return s.service == client; });
    if (sibling == kSiblings.end() || groups.empty())
        return;
    const std::string dir = std::filesystem::path(service).parent_path().string();
    const std::string form(sibling->form);
    const std::string path = file_libpam_reads(dir, std::string(sibling->sibling), libpam);
    if (path.empty() || std::filesystem::path(path).filename() != sibling->sibling) {
        out.findings.push_back({service,
                                {0, Severity::Error,
                                 form + " reads its own service " +
                                     quoted_path(dir + "/" + std::string(sibling->sibling)) +
                                     ", which does not exist: libpam reads " +
                                     falls_back_to(dir, std::string(sibling->sibling), libpam) +
                                     " there, without the module",
                                 "sibling-missing"}});
        return;
    }
    const ServiceStack stack = read_service_stack(path, libpam.include_dir, libpam.release);
    ServiceCheck theirs;
    ServiceRules rules(theirs, path, libpam);
    check_owners(out, path, stack, rules, libpam);
    const std::vector<Group> reached = rules.listed_groups(stack);
    for (const Group group : groups) {
        if (std::find(reached.begin(), reached.end(), group) != reached.end())
            continue;
        std::string message = form;
        message += " reads " + quoted_path(path) + ", whose ";
        message += group_name(group);
        message += " stack does not reach pam_tervanauth (listed there in " + quoted_path(service) +
                   "): a user the module refuses is let in by " + form;
        out.findings.push_back({path, {0, Severity::Error, std::move(message), "sibling-skips"}});
    }
    if (reached.empty())
        return;
    rules.check(stack);
    for (auto &finding : theirs.findings)
        if (finding.second.code != "listed-again" || finding.first != service)
            out.findings.push_back(std::move(finding));
    for (const auto &table : theirs.tables)
        if (std::find(out.tables.begin(), out.tables.end(), table) == out.tables.end())
            out.tables.push_back(table);
}

// Two readings of an entry that libpam would treat alike.
bool same_entry(const StackEntry &a, const StackEntry &b)
{
    return a.kind == b.kind && a.level == b.level && a.actions == b.actions &&
           a.module == b.module && a.arguments == b.arguments && a.file == b.file;
}

// Where the other supported release builds other chains from the same
// files: a service that means one thing on Debian 12 and another on 13.
void check_other_release(ServiceCheck &out, const std::string &path, const ServiceStack &stack,
                         const Libpam &libpam)
{
    const LibpamRelease other =
        libpam.release == LibpamRelease::V1_5 ? LibpamRelease::V1_7 : LibpamRelease::V1_5;
    const ServiceStack theirs = read_service_stack(path, libpam.include_dir, other);
    for (const Group group : kGroups) {
        const auto &ours = stack.chain(group);
        const auto &other_chain = theirs.chain(group);
        const auto [here, there] = std::mismatch(ours.begin(), ours.end(), other_chain.begin(),
                                                 other_chain.end(), same_entry);
        if (here == ours.end() && there == other_chain.end())
            continue;
        const StackEntry &at = here != ours.end() ? *here : *there;
        out.findings.push_back(
            {at.file,
             {at.line, Severity::Warning,
              std::string(release_name(libpam.release)) + " and " +
                  std::string(release_name(other)) + " read the " + std::string(group_name(group)) +
                  " stack differently from this line on (" + std::to_string(ours.size()) + " and " +
                  std::to_string(other_chain.size()) +
                  " lines): the file means one thing on Debian 12 and another on Debian 13; "
                  "check it with --libpam for each release it is deployed to, or write it so "
                  "that both read it alike",
              "release-differs"}});
        return;
    }
    if (stack.fails_every_call != theirs.fails_every_call)
        out.findings.push_back(
            {path,
             {0, Severity::Warning,
              std::string(release_name(stack.fails_every_call ? libpam.release : other)) +
                  " gives up on this service and the other release does not: the file means "
                  "one thing on Debian 12 and another on Debian 13",
              "release-differs"}});
}

} // namespace

ServiceCheck check_service(const std::string &path, const Libpam &libpam)
{
    ServiceCheck out;
    const ServiceStack stack = read_service_stack(path, libpam.include_dir, libpam.release);
    check_service_name(out, path, libpam);
    check_readers(out, path, stack, libpam);
    ServiceRules rules(out, path, libpam);
    check_owners(out, path, stack, rules, libpam);
    rules.check(stack);
    check_group_lookups(out, first_module_line(stack), libpam);
    check_other_release(out, path, stack, libpam);
    check_sibling(out, path, rules.listed_groups(stack), libpam);
    // A line reached by many walks, or through includes libpam reads again
    // and again, is one line: each finding is said once, where first found.
    std::set<std::pair<std::string, Finding>> said;
    std::vector<std::pair<std::string, Finding>> once;
    for (auto &finding : out.findings)
        if (said.insert(finding).second)
            once.push_back(std::move(finding));
    out.findings = std::move(once);
    return out;
}

std::vector<Libpam> installed_libpams(const Libpam &own)
{
    std::vector<Libpam> libpams;
    for (const Loader &loader : installed_loaders()) {
        Libpam libpam = own;
        if (loader.architecture != own.loader.architecture) {
            // Another architecture's applications are judged where the
            // module is installed for them too, as a site that runs them
            // installs it.
            libpam.loader = loader;
            const auto at = own.module_dir.find(own.loader.triplet);
            libpam.module_dir = at != std::string::npos && !own.loader.triplet.empty()
                                    ? std::string(own.module_dir)
                                          .replace(at, own.loader.triplet.size(), loader.triplet)
                                    : "/usr/lib/" + loader.triplet + "/security";
            if (!exists(libpam.module_dir + "/" + std::string(kModuleName)))
                continue;
        }
        libpams.push_back(std::move(libpam));
    }
    return libpams;
}

ServiceCheck check_service_for_each(const std::string &path, const std::vector<Libpam> &libpams)
{
    std::vector<ServiceCheck> checks;
    checks.reserve(libpams.size());
    for (const Libpam &libpam : libpams)
        checks.push_back(check_service(path, libpam));
    ServiceCheck out = checks.front();
    if (checks.size() == 1)
        return out;
    out.findings.clear();
    // Each finding once, in the order first made; one that not every
    // architecture gets names those that do.
    std::vector<std::pair<std::string, Finding>> order;
    for (const auto &check : checks)
        for (const auto &finding : check.findings)
            if (std::find(order.begin(), order.end(), finding) == order.end())
                order.push_back(finding);
    for (auto finding : order) {
        std::string which;
        std::size_t count = 0;
        for (std::size_t i = 0; i < checks.size(); ++i)
            if (std::find(checks[i].findings.begin(), checks[i].findings.end(), finding) !=
                checks[i].findings.end()) {
                which += (which.empty() ? "" : " and ") + libpams[i].loader.architecture;
                ++count;
            }
        if (count < checks.size())
            finding.second.message =
                "for " + which + " applications only: " + finding.second.message;
        out.findings.push_back(std::move(finding));
    }
    for (const auto &check : checks) {
        out.readers_unknown = out.readers_unknown || check.readers_unknown;
        for (const auto &table : check.tables)
            if (std::find(out.tables.begin(), out.tables.end(), table) == out.tables.end())
                out.tables.push_back(table);
    }
    return out;
}

} // namespace tervanauth::admin
