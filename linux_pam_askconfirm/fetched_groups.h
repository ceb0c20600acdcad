// Group membership by libpam's rule with the user's side fetched once. libpam
// (pam_modutil_user_in_group_nam_nam and _nam_gid) looks the user up again,
// fetches the user's group list again and keeps a copy of each entry in the
// handle for every list item it is asked about: through a directory that is
// four to six searches an item, and its bookkeeping grows with the cube of
// the list's length. With the module argument "grouplist" the decision asks
// this instead: the user's passwd entry is the one the decision already
// looked up, the group list (getgrouplist) is fetched once when first needed,
// and each item costs one lookup of its group entry.
//
// The rule is libpam's: a group that has an entry (by name, or by id) counts
// when it is the user's primary group, lists the user among its members, or
// is in the user's group list. An id that is not in the group list is still
// looked up, since a group entry can list a user that the group list leaves
// out (nsswitch.conf can give initgroups sources of its own).
#ifndef TERVANAUTH_FETCHED_GROUPS_H
#define TERVANAUTH_FETCHED_GROUPS_H

#include <cstddef>
#include <grp.h>
#include <sys/types.h>

#include "membership.h"

namespace tervanauth
{

// The name service calls, passed in: the tool and the tests call libc's, the
// module looks them up only when "grouplist" asks for them (every import is
// bound at each load, used or not).
struct GroupLookups {
    int (*group_list)(const char *user, gid_t group, gid_t *groups, int *ngroups) = nullptr;
    int (*group_by_name)(const char *name, group *entry, char *buffer, std::size_t size,
                         group **result) = nullptr;
    int (*group_by_id)(gid_t gid, group *entry, char *buffer, std::size_t size,
                       group **result) = nullptr;

    bool complete() const
    {
        return group_list != nullptr && group_by_name != nullptr && group_by_id != nullptr;
    }
};

// libc's own calls.
GroupLookups libc_group_lookups();

class FetchedGroups
{
  public:
    // `user` and `primary_gid` are the passwd entry's; `user` must outlive
    // this object. `lookups` must be complete.
    FetchedGroups(const GroupLookups &lookups, const char *user, gid_t primary_gid);
    ~FetchedGroups();
    FetchedGroups(const FetchedGroups &) = delete;
    FetchedGroups &operator=(const FetchedGroups &) = delete;

    bool in_group_by_id(gid_t gid);
    bool in_group_by_name(const char *name);

    // How many times the group list was fetched (0 or 1), for the tests.
    int list_fetches() const { return list_fetches_; }

  private:
    enum class Found { Entry, None };
    template <typename Lookup> Found find_entry(Lookup &&lookup);
    bool counts(const group &entry);
    bool in_group_list(gid_t gid);

    GroupLookups lookups_;
    const char *user_;
    gid_t primary_gid_;
    group entry_{};
    char *buffer_ = nullptr; // the last entry's strings
    std::size_t buffer_size_ = 0;
    gid_t *groups_ = nullptr; // the group list, once fetched
    int group_count_ = 0;
    bool list_fetched_ = false;
    int list_fetches_ = 0;
};

} // namespace tervanauth

#endif
