// The name services asked once per run: each user's entry and group list,
// each distinct group item's entry. An access review asks about the same
// groups for every user and the same user for every program; through a
// directory each answer is a search.
#ifndef TERVANAUTH_ADMIN_NAME_CACHE_H
#define TERVANAUTH_ADMIN_NAME_CACHE_H

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

#include "decision.h"
#include "group_db.h"

namespace tervanauth::admin
{

class NameCache
{
  public:
    const std::optional<UserEntry> &user(const std::string &name);

    // libpam's rule (counts_as_member in membership.h) from the cached
    // answers; a user or group without an entry is no member.
    bool in_group_by_name(const std::string &user, const std::string &group);
    bool in_group_by_id(const std::string &user, gid_t gid);

    // The id of the group named `name`, when it has an entry; whether a
    // group has the id `gid`.
    std::optional<gid_t> gid_of_group(const std::string &name);
    bool has_group_id(gid_t gid);

    // How many distinct lookups reached the name services, for the review's
    // report.
    std::size_t users_looked_up() const { return users_.size(); }
    std::size_t groups_looked_up() const { return by_name_.size() + by_id_.size(); }

  private:
    struct Group {
        gid_t gid = 0;
        std::unordered_set<std::string> members;
    };
    static std::optional<Group> kept(const std::optional<GroupEntry> &entry);
    const std::optional<Group> &group_named(const std::string &name);
    const std::optional<Group> &group_with_id(gid_t gid);
    bool counts(const std::string &user, const std::optional<Group> &group);
    const std::vector<gid_t> &group_list(const UserEntry &user);

    std::map<std::string, std::optional<UserEntry>, std::less<>> users_;
    std::map<std::string, std::vector<gid_t>, std::less<>> lists_; // sorted
    std::map<std::string, std::optional<Group>, std::less<>> by_name_;
    std::map<gid_t, std::optional<Group>> by_id_;
};

// The decision's questions about `user`, answered from `names`: what the
// listings and explanations bind the module's decision to.
class CachedQuestions
{
  public:
    CachedQuestions(const std::string &user, NameCache &names)
        : user_{user}, entry_{names}, by_id_{names}, by_name_{names}
    {
    }

    DecisionQuestions questions() const { return {user_, entry_, by_id_, by_name_, row_found_}; }

  private:
    struct User {
        const std::string &name;
        const char *operator()() const { return name.c_str(); }
    };
    struct Entry {
        NameCache &names;
        bool operator()(const char *user) const { return names.user(user).has_value(); }
    };
    struct ById {
        NameCache &names;
        bool operator()(const char *user, gid_t gid) const
        {
            return names.in_group_by_id(user, gid);
        }
    };
    struct ByName {
        NameCache &names;
        bool operator()(const char *user, const char *group) const
        {
            return names.in_group_by_name(user, group);
        }
    };
    struct RowFound {
        void operator()(const char *, const AUTHINFO &) const {}
    };
    User user_;
    Entry entry_;
    ById by_id_;
    ByName by_name_;
    RowFound row_found_;
};

} // namespace tervanauth::admin

#endif
