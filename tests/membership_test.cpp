// The two membership paths, compared: libpam item by item (the module's
// designed path) and "grouplist" (the user's group list fetched once), each
// through the real libpam and nss_wrapper, on random users, groups, group
// lists and memberships. They must agree on every verdict, and so must
// tervanauth-check --list-all, which answers from group ids it resolves once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"

namespace
{

using tervanauth::testing::HostRun;
using tervanauth::testing::Sandbox;

// A world: passwd and group files, a table row for "app", the users to ask
// about, and whether the name service that reports a member only in the
// group list is loaded.
struct World {
    std::string passwd;
    std::string group;
    std::string row;
    std::vector<std::string> users;
    bool list_only_service = false;
};

constexpr int kGroups = 12;
constexpr int kUsers = 8;

std::string random_item(std::mt19937 &rng, const std::vector<unsigned> &gids)
{
    static const std::vector<std::string> odd = {"nogroup",      "-1",  "+101",     " 102", "102 ",
                                                 "999999999999", "u3",  "listonly", "6000", "150",
                                                 "0x65",         "big", "1007"};
    switch (rng() % 3) {
    case 0:
        return "g" + std::to_string(rng() % kGroups);
    case 1:
        return std::to_string(gids[rng() % gids.size()]);
    default:
        return odd[rng() % odd.size()];
    }
}

std::string random_list(std::mt19937 &rng, const std::vector<unsigned> &gids)
{
    std::string list;
    const auto length = rng() % 6;
    for (std::size_t i = 0; i < length; ++i)
        list += (i > 0 ? "," : "") + random_item(rng, gids);
    return list;
}

World random_world(std::mt19937 &rng)
{
    World world;
    // Ids from a small range, so that groups share ids; 150 has no entry.
    std::vector<unsigned> gids;
    for (int g = 0; g < kGroups; ++g)
        gids.push_back(100 + static_cast<unsigned>(rng() % 10));
    std::vector<std::string> names;
    for (int u = 0; u < kUsers; ++u)
        names.push_back("u" + std::to_string(u));
    std::ostringstream passwd;
    for (int u = 0; u < kUsers; ++u) {
        const unsigned primary = rng() % 4 == 0 ? 150 : gids[rng() % gids.size()];
        passwd << names[static_cast<std::size_t>(u)] << ":x:" << 2000 + u << ":" << primary
               << "::/tmp:/bin/sh\n";
    }
    passwd << "frank:x:1007:1007::/tmp:/bin/sh\n";
    std::ostringstream group;
    for (int g = 0; g < kGroups; ++g) {
        group << "g" << g << ":x:" << gids[static_cast<std::size_t>(g)] << ":";
        const char *separator = "";
        for (const auto &name : names)
            if (rng() % 3 == 0) {
                group << separator << name;
                separator = ",";
            }
        if (rng() % 5 == 0)
            group << separator << "ghost";
        group << "\n";
    }
    // A group too large for the first entry buffer of either path (about 100 KB).
    group << "big:x:" << gids[rng() % gids.size()] << ":";
    for (int m = 0; m < 8000; ++m)
        group << "member" << m << ",";
    group << names[rng() % names.size()] << "\n";
    group << "frank:x:1007:\nlistonly:x:6000:\n";
    world.passwd = passwd.str();
    world.group = group.str();

    world.row = "app";
    if (rng() % 6 != 0)
        world.row += "\tNOPROMPTGROUPS=" + random_list(rng, gids);
    if (rng() % 6 != 0)
        world.row += "\tPROMPTGROUPS=" + random_list(rng, gids);
    world.row += "\n";
    world.users = names;
    world.users.push_back("frank");
    world.users.push_back("ghost");
    world.list_only_service = rng() % 2 == 0;
    return world;
}

// Each user's verdict under each service, "USER SERVICE" to verdict.
std::map<std::string, std::string> verdicts(const World &world)
{
    Sandbox sandbox;
    sandbox.write("passwd", world.passwd);
    sandbox.write("group", world.group);
    const std::string table = sandbox.write("app.tab", "# random world\n" + world.row).string();
    const std::string module = tervanauth::testing::module_path();
    sandbox.service("designed", {"auth required " + module + " " + table});
    sandbox.service("grouplist", {"auth required " + module + " " + table + " grouplist"});
    std::vector<std::string> argv = {TERVAN_MEMBERSHIP_HOST_PATH,
                                     (sandbox.root() / "pam.d").string(), "designed", "grouplist",
                                     "--"};
    argv.insert(argv.end(), world.users.begin(), world.users.end());
    std::map<std::string, std::string> env;
    if (world.list_only_service)
        env = {{"NSS_WRAPPER_MODULE_SO_PATH", TERVAN_NSS_GROUPLIST_PATH},
               {"NSS_WRAPPER_MODULE_FN_PREFIX", "grouplist"}};
    const HostRun run = sandbox.run_command(argv, env);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, std::string> out;
    std::istringstream lines(run.out);
    std::string user;
    std::string service;
    std::string verdict;
    while (lines >> user >> service >> verdict)
        out[user + " " + service] = verdict;

    // The tool lists those the module lets run "app"; the rest are refused.
    // ghost has no passwd entry: the module refuses it, and a --users file
    // may name only users the name service knows.
    std::string population;
    for (const auto &name : world.users) {
        if (name != "ghost")
            population += name + "\n";
        out[name + " tool"] = "refused";
    }
    const std::string users = sandbox.write("users.txt", population).string();
    const HostRun listed =
        sandbox.run_command({TERVAN_CHECK_PATH, "--list-all", "--users", users, table}, env);
    EXPECT_LE(listed.exit_status, 1) << listed.err;
    for (const auto &line : tervanauth::testing::lines_of(listed.out)) {
        std::vector<std::string> fields;
        std::istringstream record(line);
        for (std::string field; std::getline(record, field, ',');)
            fields.push_back(field);
        if (fields.size() == 6 && fields[1] == "app")
            out[fields[2] + " tool"] = fields[3];
    }
    return out;
}

int world_count()
{
    const char *asked = std::getenv("TERVAN_MEMBERSHIP_WORLDS");
    return asked != nullptr ? std::max(1, std::atoi(asked)) : 48;
}

TEST(MembershipPathsTest, GrouplistDecidesAsLibpamOnRandomWorlds)
{
    const int worlds = world_count();
    std::mt19937 rng(20261218);
    std::vector<World> all;
    for (int w = 0; w < worlds; ++w)
        all.push_back(random_world(rng));

    std::vector<std::map<std::string, std::string>> results(all.size());
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t w = next++; w < all.size(); w = next++)
                results[w] = verdicts(all[w]);
        });
    for (auto &thread : pool)
        thread.join();

    std::map<std::string, int> seen;
    int compared = 0;
    for (std::size_t w = 0; w < all.size(); ++w)
        for (const auto &user : all[w].users) {
            const std::string designed = results[w][user + " designed"];
            const std::string grouplist = results[w][user + " grouplist"];
            ASSERT_FALSE(designed.empty()) << "world " << w << ": no verdict for " << user;
            for (const auto &other : {grouplist, results[w][user + " tool"]})
                EXPECT_EQ(designed, other)
                    << "world " << w << ", user " << user << ", row " << all[w].row
                    << (all[w].list_only_service ? "(list-only service loaded)\n" : "\n")
                    << all[w].passwd << all[w].group.substr(0, 600);
            ++seen[designed];
            ++compared;
        }
    std::cout << compared << " verdicts compared: " << seen["granted"] << " granted, "
              << seen["caution"] << " caution, " << seen["refused"] << " refused\n";
    // The worlds reach every verdict, or the comparison shows nothing.
    EXPECT_GT(seen["granted"], 0);
    EXPECT_GT(seen["caution"], 0);
    EXPECT_GT(seen["refused"], 0);
}

// libpam lends an entry lookup at most 256 KiB: a group that needs more is no
// group to it, and none to grouplist either. 12,000 members of this length
// fit; 13,000 do not.
TEST(MembershipPathsTest, AGroupTooLargeForLibpamCountsForNobodyByEitherPath)
{
    for (const auto &[members, expected] :
         std::vector<std::pair<int, std::string>>{{12000, "granted"}, {13000, "refused"}}) {
        World world;
        world.passwd = "olga:x:2000:100::/tmp:/bin/sh\n";
        world.group = "staff:x:100:\nhuge:x:500:";
        for (int m = 0; m < members; ++m)
            world.group += "member" + std::to_string(100000 + m) + ",";
        world.group += "olga\n";
        world.row = "app\tNOPROMPTGROUPS=huge\tPROMPTGROUPS=500\n";
        world.users = {"olga"};
        auto decided = verdicts(world);
        EXPECT_EQ(decided["olga designed"], expected) << members << " members";
        EXPECT_EQ(decided["olga grouplist"], expected) << members << " members";
        // And tervanauth-check, which asks the name service itself.
        Sandbox sandbox;
        sandbox.write("passwd", world.passwd);
        sandbox.write("group", world.group);
        const std::string table = sandbox.write("app.tab", world.row).string();
        const HostRun explained =
            sandbox.run_command({TERVAN_CHECK_PATH, "--explain", "olga", "app", table});
        EXPECT_EQ(explained.out.substr(0, explained.out.find('\n')), expected)
            << members << " members\n"
            << explained.out;
    }
}

// Lookups that reach the name service for one refusal after 20 items, by
// each path: "getpwnam_r N getgrnam_r N getgrgid_r N getgrouplist N".
std::map<std::string, int> lookups_for_refusal(const std::string &service_arguments)
{
    Sandbox sandbox;
    std::string passwd = "olga:x:2000:100::/tmp:/bin/sh\n";
    std::string group = "staff:x:100:\n";
    std::string items;
    for (int g = 0; g < 20; ++g) {
        group += "g" + std::to_string(g) + ":x:" + std::to_string(200 + g) + ":\n";
        items +=
            (g > 0 ? "," : "") + (g % 2 == 0 ? "g" + std::to_string(g) : std::to_string(200 + g));
    }
    sandbox.write("passwd", passwd);
    sandbox.write("group", group);
    const std::string table =
        sandbox.write("app.tab", "app\tNOPROMPTGROUPS=" + items + "\n").string();
    sandbox.service("app", {"auth required " + tervanauth::testing::module_path() + " " + table +
                            service_arguments});
    const HostRun run = sandbox.run_command(
        {TERVAN_MEMBERSHIP_HOST_PATH, (sandbox.root() / "pam.d").string(), "app", "--", "olga"}, {},
        {TERVAN_LOOKUP_COUNTER_PATH});
    EXPECT_EQ(run.out, "olga app refused\n");
    return tervanauth::testing::lookups_counted(run);
}

TEST(MembershipPathsTest, GrouplistLooksTheUserAndTheGroupListUpOnce)
{
    const auto designed = lookups_for_refusal("");
    const auto grouplist = lookups_for_refusal(" grouplist");
    // libpam: the user again and the group list again for every item.
    EXPECT_GE(designed.at("getpwnam_r"), 20);
    EXPECT_GE(designed.at("getgrouplist"), 20);
    // grouplist: the user once (the passwd entry the decision needs), the
    // group list once, each item's entry once.
    EXPECT_EQ(grouplist.at("getpwnam_r"), 1);
    EXPECT_EQ(grouplist.at("getgrouplist"), 1);
    EXPECT_EQ(grouplist.at("getgrnam_r") + grouplist.at("getgrgid_r"), 20);
}

} // namespace
