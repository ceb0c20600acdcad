/*
 * Checks one PAM service file and reports findings as file, line, severity, message and code. It
 * walks each group's chain with the possible return values of its modules, asking whether a user
 * the module refuses can still end in success and whether one it grants can. ServiceRules runs
 * these walks, looks at the module's own arguments and tables, and adds what is known of the
 * client named by the file. If that client has a sibling service file, the sibling is checked too,
 * with its findings and tables merged into the same result. Stack entries are held by pointer, so
 * a stack must outlive its rules.
 */
#include "service_check.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

#include "decision.h"
#include "quoting.h"
#include "stack_run.h"

namespace tervanauth::admin
{
namespace
{

// Follows symbolic links, so a dangling link counts as absent. So does any other stat failure,
// such as a directory the caller may not search.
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

// Compares without regard to case, so "Sufficient" matches "sufficient". The copy is needed
// because a string_view need not end in a null byte, which strcasecmp relies on. A bracketed
// control such as "[default=ignore]" matches no keyword.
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
    // What pam_deny.so returns depends on the group, and the walk needs the exact value because a
    // bracketed control can give each value its own action.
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

// The stand for a module whose result cannot be predicted: a walk may pick whichever of these
// values leads to success. That makes the search for bypasses strict, and the search for a
// granting walk lenient.
std::vector<int> any_return()
{
    std::vector<int> values;
    // PAM_INCOMPLETE asks the application to call again later and settles nothing, so it is no
    // outcome for a walk.
    for (int value = 0; value < kPamReturnValues; ++value)
        if (value != kPamIncomplete)
            values.push_back(value);
    return values;
}

// Who is calling: what the module answers, and whether the caller is root
// (pam_rootok succeeds for root only).
struct Caller {
    // The defaults describe an ordinary user whom the module refuses, the case a bypass is
    // measured against.
    int module_answer = kPamAuthErr;
    bool root = false;
};

// The module's own answer and pam_rootok.so depend on the caller, so they are settled first; then
// come modules with a fixed result, and what is left may return anything. With "sufficient
// pam_rootok.so" ahead of a required module, a refused ordinary user gets an error, which is
// ignored, then the refusal. Root gets success at the first line and never reaches the module.
std::vector<int> returns_for(const StackEntry &entry, Group group, const Caller &caller)
{
    if (names_this_module(entry))
        return {caller.module_answer};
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
// Each pair is entered in both directions, because the lookup matches the service column alone:
// checking su leads to su-l, and checking su-l leads to su.
constexpr std::array<Sibling, 6> kSiblings = {{
    {"sudo", "sudo-i", "sudo -i"},
    {"sudo-i", "sudo", "sudo"},
    {"su", "su-l", "su -"},
    {"su-l", "su", "su"},
    {"runuser", "runuser-l", "runuser -l"},
    {"runuser-l", "runuser", "runuser"},
}};

// Holds the state of one pass over one stack. The first listing is remembered across groups, so a
// second service file needs an object of its own, or its listings would count as repeats of the
// first file's.
class ServiceRules
{
  public:
    // The service path and module directory are kept as references and must outlive the object;
    // the client name is a copy. For /etc/pam.d/sudo-i the client is "sudo-i".
    ServiceRules(ServiceCheck &out, const std::string &service, const std::string &module_dir)
        : out_(out), service_(service), module_dir_(module_dir),
          client_(std::filesystem::path(service).filename().string())
    {
    }

    // Every rule for the stack libpam builds from the service.
    void check(const ServiceStack &stack)
    {
        for (const auto &problem : stack.problems)
            out_.findings.push_back(
                {problem.file, {problem.line, Severity::Error, problem.message, problem.code}});
        // Listings are gathered group by group, then sorted into reading order. Without the sort,
        // the listing called first, whose arguments are also the ones recorded, would depend on
        // the order of kGroups and not on the file. The pointers borrow from the stack's chains.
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
            // The first listing in the chain stands for the group, so a client warning is given
            // once for each group however often the module is repeated there. Groups without the
            // module are skipped, which is also what lets judge dereference its own search without
            // a test.
            const auto listed = std::find_if(chain.begin(), chain.end(), names_this_module);
            if (listed == chain.end())
                continue;
            client_asks(chain, group, *listed);
            // Where the whole stack fails every call, walks would say nothing about the module,
            // and the problems reported above already tell why.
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
        error(line, "listed-again",
              "pam_tervanauth is listed again (under " + std::string(group_name(group)) +
                  ", first under " + std::string(group_name(first_group_)) + " at " +
                  place(*first_) +
                  "): each listing asks the caution again, and a second question on piped "
                  "input ends the application with status 7; list it once");
    }

    // The walks of one group's chain: for a user the module refuses, for
    // root's own calls, and for a user it grants.
    void judge(const std::vector<StackEntry> &chain, Group group, bool no_problems)
    {
        const StackEntry &listing = *std::find_if(chain.begin(), chain.end(), names_this_module);
        // This call reports the bypasses itself. Its result then holds back the weaker findings
        // below, which would otherwise describe the same control a second time.
        const bool bypassed = bypasses(chain, group, Caller{kPamAuthErr, false});
        // The module still refuses here, and the sole difference from the walk above is that
        // pam_rootok.so succeeds. So when no bypass was found, a success in this walk is owed to
        // pam_rootok.so.
        const auto root_run = successful_run(chain, [&](std::size_t i) {
            return returns_for(chain[i], group, Caller{kPamAuthErr, true});
        });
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
        // Tried whether or not there was a bypass, but left out when the stack has problems, since
        // those may be what stops every walk. A required module followed by "required pam_deny.so"
        // is a case: the grant is recorded, the denial then fails the stack, and no choice of
        // values helps.
        if (no_problems && !successful_run(chain, [&](std::size_t i) {
                return returns_for(chain[i], group, Caller{kPamSuccess, false});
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
        // The chain is taken by value because its actions are rewritten between rounds; the
        // caller's entries stay as they were read.
        bool any = false;
        // The bound ends the loop even if the same entry is named twice. With "sufficient
        // pam_unix.so" and "sufficient pam_sss.so" before a required module, one round names the
        // first culprit, the next names the other, and the third finds no successful walk and
        // stops.
        for (std::size_t round = 0; round <= chain.size(); ++round) {
            const auto run = successful_run(
                chain, [&](std::size_t i) { return returns_for(chain[i], group, caller); });
            if (!run)
                break;
            any = true;
            const std::size_t culprit = name_culprit(chain, *run);
            // The module gets its refusal made binding, not ignored: ignoring it would let a
            // refused user through on any later success, and harmless lines would then be blamed.
            // Another module is made to ignore every value, so it can no longer grant, jump or
            // reset, and the next walk must succeed by some other line.
            if (names_this_module(chain[culprit]))
                chain[culprit].actions[kPamAuthErr] = kBad;
            else
                chain[culprit].actions.fill(kIgnore);
        }
        return any;
    }

    // The line a successful walk for a refused user owes its success to: a
    // line that ended or jumped the walk past the module, the module's own
    // control, or a reset after the refusal. Reports it and returns its entry.
    std::size_t name_culprit(const std::vector<StackEntry> &chain, const std::vector<RunStep> &run)
    {
        // Looks at the first listing the walk really called. If there is none, the walk went round
        // the module, and the culprit is the step that skipped it.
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
        // Neither bad nor die means the refusal left no failure behind, so the module's own
        // control is at fault whatever later line supplied the success.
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
        // The refusal was recorded as a failure, so a success at the end needs something to have
        // wiped it. Steps before the module are not searched: a reset there cannot undo a refusal
        // that has not happened yet.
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
        // Reached when no walk lets a refused user through, so the weakness is latent.
        // "sufficient" on the module followed by "required pam_deny.so" holds: the refusal is
        // ignored and the denial fails the stack. Put pam_permit.so in place of the denial and the
        // same control is reported as an error by name_culprit.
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
    // module, or ask it too early: what each was seen to call.
    void client_asks(const std::vector<StackEntry> &chain, Group group, const StackEntry &line)
    {
        // Returns at once for every group, as advice about one group would suggest that another
        // group in this file is the right place.
        if (client_ == "sshd") {
            warning(line, "not-in-sshd",
                    "the module does not belong in sshd's stack: with key authentication sshd "
                    "never calls auth, with password authentication it calls auth under its "
                    "process title (\"sshd: USER [priv]\"), so the module refuses every login, "
                    "and under account or session the program is sshd's process title too; "
                    "list it in the applications started in the session");
            return;
        }
        if ((client_ == "runuser" || client_ == "runuser-l") &&
            (group == Group::Auth || group == Group::Account)) {
            warning(line, "client-skips-group",
                    client_ + " calls neither pam_authenticate nor pam_acct_mgmt: under " +
                        std::string(group_name(group)) +
                        " the module is never asked; only "
                        "session is");
            return;
        }
        if ((client_ == "sudo" || client_ == "sudo-i") && group == Group::Auth) {
            warning(line, "client-skips-group",
                    "sudo skips auth while its credentials are cached: the second sudo runs "
                    "without the module; list it under account");
            return;
        }
        if (client_ == "login" && group == Group::Auth) {
            static constexpr std::array<std::string_view, 5> kPasswordModules = {
                "pam_unix.so", "pam_sss.so", "pam_ldap.so", "pam_krb5.so", "pam_winbind.so"};
            // Position is what counts here, whatever the control: a password module after the
            // listing does not stop the caution from being shown first.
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
        // Taken from the first listing and kept, so later listings cannot replace the arguments a
        // caller sees. The flag is needed because an empty argument list is a valid one.
        if (!out_.lists_module) {
            out_.lists_module = true;
            out_.module_arguments = line.arguments;
        }
        // A module written without a leading slash is looked up in the module directory, so
        // "pam_tervanauth.so" with "/lib/security" becomes "/lib/security/pam_tervanauth.so". A
        // missing module does not end the method: its tables are still examined.
        const std::string module_path =
            line.module.front() == '/' ? line.module : module_dir_ + "/" + line.module;
        if (!exists(module_path))
            error(line, "no-module",
                  "module " + quoted_path(module_path) +
                      " does not exist: libpam reports \"Module is unknown\" and the stack fails");
        // The pointers borrow from the entry's own argument strings, which stay in place for the
        // whole call. Parsing goes through the same argc and argv form a PAM module is handed.
        std::vector<const char *> argv;
        argv.reserve(line.arguments.size());
        for (const auto &argument : line.arguments)
            argv.push_back(argument.c_str());
        const ModuleArguments arguments =
            parse_module_arguments(static_cast<int>(argv.size()), argv.data());
        // Zero tables and three tables both stop here, because the naming below gives a meaning to
        // the first and second table and to no other.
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
            // The absolute test comes before the one for existence, since a relative path would be
            // looked up from this process's working directory and could seem to exist. A table
            // that passes both is recorded once, in the order found, even when both arguments name
            // the same file.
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

    ServiceCheck &out_;
    const std::string &service_;
    const std::string &module_dir_;
    const std::string client_;
    // Points into the stack passed to check; null until the first listing is seen.
    const StackEntry *first_ = nullptr;
    Group first_group_ = Group::Auth;
};

// The same client's other service file, for the groups the module is listed
// under here: it must reach the module too, or that form of the client lets
// a refused user in.
void check_sibling(ServiceCheck &out, const std::string &service, const std::vector<Group> &groups,
                   const std::string &module_dir, const std::string &include_dir)
{
    const std::string client = std::filesystem::path(service).filename().string();
    const auto sibling = std::find_if(kSiblings.begin(), kSiblings.end(),
                                      [&](const Sibling &s) { return s.service == client; });
    // With no group listed here there is nothing the sibling could fail to match.
    if (sibling == kSiblings.end() || groups.empty())
        return;
    // The sibling is sought beside the given file, not in a fixed directory: /etc/pam.d/su leads
    // to /etc/pam.d/su-l.
    const std::string path =
        (std::filesystem::path(service).parent_path() / std::string(sibling->sibling)).string();
    const std::string form(sibling->form);
    if (!exists(path)) {
        out.findings.push_back(
            {service,
             {0, Severity::Error,
              form + " reads its own service " + quoted_path(path) +
                  ", which does not exist: libpam uses \"other\" there, without the module",
              "sibling-missing"}});
        return;
    }
    const ServiceStack stack = read_service_stack(path, include_dir);
    // A separate result keeps the sibling's module arguments from mixing with those already
    // recorded; findings and tables alone are carried over below.
    ServiceCheck theirs;
    ServiceRules rules(theirs, path, module_dir);
    const std::vector<Group> reached = rules.listed_groups(stack);
    // Compared group by group: a sibling that reaches the module under session but not under
    // account still gets an error for account when this file lists it there.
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
    // Each missing group has been reported by now, so a full check would merely add that the
    // sibling does not name the module.
    if (reached.empty())
        return;
    rules.check(stack);
    // A sibling may include this service file. A repeated listing located in this file was then
    // already reported by its own check, so it is dropped here; one located in another file is
    // kept.
    for (auto &finding : theirs.findings)
        if (finding.second.code != "listed-again" || finding.first != service)
            out.findings.push_back(std::move(finding));
    for (const auto &table : theirs.tables)
        if (std::find(out.tables.begin(), out.tables.end(), table) == out.tables.end())
            out.tables.push_back(table);
}

} // namespace

// The service's own findings come first, then the sibling's. The sibling is checked one level deep
// and its own sibling is not followed, which matters because the pairs point at each other and
// would otherwise loop.
ServiceCheck check_service(const std::string &path, const std::string &module_dir,
                           const std::string &include_dir)
{
    ServiceCheck out;
    const ServiceStack stack = read_service_stack(path, include_dir);
    ServiceRules rules(out, path, module_dir);
    rules.check(stack);
    check_sibling(out, path, rules.listed_groups(stack), module_dir, include_dir);
    return out;
}

} // namespace tervanauth::admin
