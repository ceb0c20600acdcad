// The least a review of many users asks of the name services: one passwd
// entry and one group list per user, read from standard input one name a
// line. The review at scale is measured against this.
//
//   bench_review_floor < USERS
#include <grp.h>
#include <iostream>
#include <pwd.h>
#include <string>
#include <vector>

int main()
{
    std::string name;
    std::vector<char> buffer(16384);
    std::vector<gid_t> groups(256);
    unsigned long found = 0;
    unsigned long memberships = 0;
    while (std::getline(std::cin, name)) {
        passwd entry{};
        passwd *result = nullptr;
        if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
            result == nullptr)
            continue;
        ++found;
        int count = static_cast<int>(groups.size());
        if (getgrouplist(name.c_str(), entry.pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            (void)getgrouplist(name.c_str(), entry.pw_gid, groups.data(), &count);
        }
        memberships += static_cast<unsigned long>(count);
    }
    std::cout << found << " users, " << memberships << " group memberships\n";
    return found > 0 ? 0 : 1;
}
