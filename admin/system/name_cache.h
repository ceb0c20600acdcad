// The name services asked once per run: each user's entry and group list,
// each distinct group item's entry. An access review asks about the same
// groups for every user and the same user for every program; through a
// directory each answer is a search, and from the cache each answer must cost
// little beside one fetch, since a review asks millions of them.
#ifndef TERVANAUTH_ADMIN_NAME_CACHE_H
#define TERVANAUTH_ADMIN_NAME_CACHE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "decision.h"
#include "system/group_db.h"

namespace tervanauth::admin
{

// Lets a hashed container of std::string be searched by a string_view or a
// C string, without making a std::string of it.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const
    {
        return std::hash<std::string_view>{}(text);
    }
};

class NameCache
{
  public:
    // What the name services say about one user: the passwd entry, and the
    // group list, fetched at the first question that needs it.
    struct UserAnswers {
        std::uint32_t id = 0; // the name's number (see member_ids_)
        std::optional<UserEntry> entry;
        bool groups_fetched = false;
        std::vector<gid_t> groups; // sorted
    };

    // A group's entry as the rule needs it.
    struct Group {
        std::size_t number = 0; // how many groups the cache kept before this one
        gid_t gid = 0;
        std::string name;
        std::vector<std::uint32_t> members; // the listed names' numbers, sorted
    };

    const std::optional<UserEntry> &user(const std::string &name) { return answers(name).entry; }
    UserAnswers &answers(std::string_view user);

    // The user's group list (sorted), fetched at the first call; empty for
    // a user without an entry, or when it cannot be had.
    static const std::vector<gid_t> &group_list(UserAnswers &user);

    // The group a list item stands for, as the module reads the item: a
    // decimal id or a name; null when no group has an entry for it. The
    // group lives as long as the cache.
    const Group *group_of_item(std::string_view item);

    // The group the database gives for `gid` (the first of several that
    // share it); null when none has.
    const Group *group_by_gid(gid_t gid)
    {
        const auto &found = group_with_id(gid);
        return found ? &*found : nullptr;
    }

    // libpam's rule for `user` and a group found by name or id (null: no
    // entry, no member).
    static bool counts(UserAnswers &user, const Group *group);

    // libpam's rule (counts_as_member in membership.h) from the cached
    // answers; a user or group without an entry is no member.
    bool in_group_by_name(const std::string &user, const std::string &group);
    bool in_group_by_id(const std::string &user, gid_t gid);
    bool in_group_by_name(UserAnswers &user, std::string_view group);
    bool in_group_by_id(UserAnswers &user, gid_t gid);

    // How many distinct lookups reached the name services, for the review's
    // report.
    std::size_t users_looked_up() const { return users_.size(); }
    std::size_t groups_looked_up() const { return by_name_.size() + by_id_.size(); }

  private:
    std::optional<Group> kept(const std::optional<GroupEntry> &entry);
    std::uint32_t number_of(std::string_view name);
    const std::optional<Group> &group_named(std::string_view name);
    const std::optional<Group> &group_with_id(gid_t gid);

    // Node-based, so that a reference to an entry lasts the whole run.
    std::unordered_map<std::string, UserAnswers, TextHash, std::equal_to<>> users_;
    std::unordered_map<std::string, std::optional<Group>, TextHash, std::equal_to<>> by_name_;
    std::unordered_map<gid_t, std::optional<Group>> by_id_;
    std::size_t groups_kept_ = 0;
    // Each user or member name gets a number, so that the member lists are
    // searched by number, not by comparing names, for every item and user.
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> member_ids_;
};

// The decision's questions about `user`, answered from `names`: what the
// listings and explanations bind the module's decision to. The user's
// answers are found once, at the first question, not at every list item.
class CachedQuestions
{
  public:
    CachedQuestions(const std::string &user, NameCache &names)
        : user_{user}, entry_{*this}, by_id_{*this}, by_name_{*this}, names_{names}
    {
    }
    CachedQuestions(const CachedQuestions &) = delete;
    CachedQuestions &operator=(const CachedQuestions &) = delete;

    DecisionQuestions questions() const { return {user_, entry_, by_id_, by_name_, row_found_}; }

  private:
    // The decision asks only about the user it was given (its own copy of
    // this one's name).
    NameCache::UserAnswers &answers() const
    {
        if (answers_ == nullptr)
            answers_ = &names_.answers(user_.name);
        return *answers_;
    }
    struct User {
        const std::string &name;
        const char *operator()() const { return name.c_str(); }
    };
    struct Entry {
        const CachedQuestions &asked;
        bool operator()(const char *) const { return asked.answers().entry.has_value(); }
    };
    struct ById {
        const CachedQuestions &asked;
        bool operator()(const char *, gid_t gid) const
        {
            return asked.names_.in_group_by_id(asked.answers(), gid);
        }
    };
    struct ByName {
        const CachedQuestions &asked;
        bool operator()(const char *, const char *group) const
        {
            return asked.names_.in_group_by_name(asked.answers(), group);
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
    NameCache &names_;
    mutable NameCache::UserAnswers *answers_ = nullptr;
};

} // namespace tervanauth::admin

#endif
