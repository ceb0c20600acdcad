// What the module would decide for one user running one program, and why:
// the module's own decision, with the user and group questions asked of the
// name services by libpam's rule.
#ifndef TERVANAUTH_ADMIN_EXPLAIN_H
#define TERVANAUTH_ADMIN_EXPLAIN_H

#include <optional>
#include <string>
#include <vector>

#include "decision.h"
#include "system/module_setting.h"
#include "system/name_cache.h"

namespace tervanauth::admin
{

using tervanauth::Verdict;

struct Explanation {
    Verdict verdict = Verdict::Refused;
    std::vector<std::string> reasons; // one line each
    // "USER cannot read TABLE" when that decides: reasons[0] says so, and
    // reasons[1] what the lines decide.
    std::optional<std::string> unreadable;
    Verdict by_lines = Verdict::Refused; // the verdict of the lines, whoever reads them
};

const char *verdict_name(Verdict verdict);

// Why the module refuses everything for the relative table path `path`.
std::string relative_path_reason(const std::string &path);

// Runs the module's decision for `user` running `program` into `decision`,
// with the user and group questions asked of the name services by libpam's
// rule, each answer kept in `names` for the rest of the run. `tables` holds
// the module's table arguments: one table, or a local and a remote one.
void decide_for(const std::string &user, const std::string &program, bool remote,
                const std::vector<std::string> &tables, tervanauth::Decision &decision,
                NameCache &names);

// Why `user` gets nothing from the table the decision read, when the module
// in the user's own application could not open it: "USER cannot read TABLE".
std::optional<std::string> unreadable_table(const std::string &user,
                                            const tervanauth::Decision &decision);

// `tables` holds the module's arguments: one table, or a local and a remote
// one. The verdict is the module's in an ordinary host: refused when the user
// cannot read the chosen table.
Explanation explain_decision(const std::string &user, const std::string &program, bool remote,
                             const ModuleSetting &setting);

} // namespace tervanauth::admin

#endif
