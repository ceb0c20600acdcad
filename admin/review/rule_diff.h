// What a table change does to the rules: for every program and every group
// item either version of its row names, what a member of that group alone is
// given before and after, each decided by the module's own lookup and
// decision. A user's verdict is the strongest of their groups', so a change
// gives some user more access exactly when it gives some group more: this
// answer holds for every user, enumerated or not, now and later.
#ifndef TERVANAUTH_ADMIN_RULE_DIFF_H
#define TERVANAUTH_ADMIN_RULE_DIFF_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "decision.h"
#include "system/name_cache.h"
#include "system/read_as.h"

namespace tervanauth::admin
{

// A group as the rules name it: by its gid where the group database knows
// the item (a group written by name in one version and by gid in the other is
// one group), else by the item as written.
struct RuleGroup {
    std::optional<gid_t> gid; // a known group, or an item that reads as a gid
    std::string name;         // the group's name, or the item as written
    bool known = false;       // the group database has an entry for it
    // An id no group can have ((gid_t)-1, which an item past 4294967295
    // reads as): as written, for the words.
    std::optional<std::string> invalid;

    bool operator<(const RuleGroup &other) const;
};

// One program and group whose verdict differs between the two versions.
struct RuleChange {
    RuleGroup group;
    std::string program;
    Verdict before = Verdict::Refused;
    Verdict after = Verdict::Refused;
    std::size_t before_line = 0; // the deciding row's line; 0 when refused
    std::size_t after_line = 0;
    // Refused because the group's members cannot read that version.
    bool before_unreadable = false;
    bool after_unreadable = false;
};

// Whether a member of a group alone (no user a file names, no other group)
// can read each version of the table where it is judged: a version they
// cannot read refuses them whatever its lines say.
struct RuleReaders {
    std::function<Readable(const RuleGroup &)> old_table;
    std::function<Readable(const RuleGroup &)> new_table;
    // Set where an answer could not be had (not root, and an ACL decides):
    // the lines then decide, and a review must not pass on them.
    std::shared_ptr<bool> untold = std::make_shared<bool>(false);
};

// The kernel's answers for the old table where it stands and for the new one
// in the old one's place, as cp leaves it (the old one's readers) or as mv
// installs it (its own owner, mode and ACL): readable where either is, so
// that no install hides a growth. Each group is asked once.
// With `install`, the new one as that install step writes it, and only so.
RuleReaders installed_readers(const std::string &old_table, const std::string &new_table,
                              const std::optional<InstallMode> &install = std::nullopt);

// Whether `change` gives the group's members more access.
bool grows(const RuleChange &change);

// Every rule change between `old_table` and `new_table`, in the programs'
// order (the old table's, then those only the new one names), then the
// groups'. Throws std::runtime_error when a table cannot be read.
std::vector<RuleChange> rule_changes(const std::string &old_table, const std::string &new_table,
                                     NameCache &names, const RuleReaders *readers = nullptr);

// The group an --expect rule names ("operators" or a decimal gid), as a
// table's item naming it would; nothing for a name no group has (a rule about
// nobody could never fail).
std::optional<RuleGroup> rule_group(const std::string &name, NameCache &names);

// What a member of `group` alone is given for `program` by the table that
// the module arguments `tables` choose (with `remote`, for an SSH login): by
// the table's lines (the module's lookup and decision), and, unless
// `lines_only`, refused where such a member cannot read that table where it
// stands (the kernel's answer for one of that group and no user a file
// names). `unreadable` is then the table's path.
struct MemberVerdict {
    Verdict verdict = Verdict::Refused;
    Verdict by_lines = Verdict::Refused;
    std::string unreadable;
};
MemberVerdict given_to_member_of(const std::vector<std::string> &tables, bool remote,
                                 const std::string &program, const RuleGroup &group,
                                 NameCache &names, bool lines_only = false);

// "members of GROUP: PROGRAM BEFORE -> AFTER (old line N; new line M)".
std::string rule_change_line(const RuleChange &change);

// "N rules change (G give more access, S less)".
std::string rule_changes_summary(const std::vector<RuleChange> &changes);

} // namespace tervanauth::admin

#endif
