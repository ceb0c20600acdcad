// The module arguments: table paths and the two keywords, audit and grouplist.
#include "decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// tables counts every argument that is no keyword, so it may exceed the paths handed back;
// first_tables holds just those, three at most. grouplist stands last with a default so that the
// rows which don't use it can leave it out.
struct ArgumentsCase {
    std::vector<const char *> argv;
    bool audit;
    int tables;
    std::vector<std::string> first_tables;
    bool grouplist = false;
};

// A case prints as its arguments.
void PrintTo(const ArgumentsCase &c, std::ostream *os)
{
    *os << "arguments";
    for (const char *argument : c.argv)
        *os << " \"" << argument << "\"";
}

class ModuleArgumentsTest : public testing::TestWithParam<ArgumentsCase>
{
};

TEST_P(ModuleArgumentsTest, OnlyTablesCount)
{
    const ArgumentsCase &c = GetParam();
    const auto parsed =
        tervanauth::parse_module_arguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(parsed.audit, c.audit);
    EXPECT_EQ(parsed.grouplist, c.grouplist);
    EXPECT_EQ(parsed.table_count, c.tables);
    const auto tables = parsed.tables();
    // Stops here on a wrong size, because the loop below indexes tables by the expected paths.
    // With /a /b /c /d, table_count is 4 while tables() holds 3.
    ASSERT_EQ(tables.size(), std::min<std::size_t>(static_cast<std::size_t>(c.tables), 3));
    for (std::size_t i = 0; i < c.first_tables.size(); ++i)
        EXPECT_EQ(tables[i], c.first_tables[i]);
}

// Keywords match whole and by case, so audi, auditx and AUDIT count as three tables. Their place
// is free: audit is still seen after three paths have filled the list.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ModuleArgumentsTest,
    testing::Values(
        ArgumentsCase{{"/l.tab"}, false, 1, {"/l.tab"}},
        ArgumentsCase{{"audit", "/l.tab", "/r.tab"}, true, 2, {"/l.tab", "/r.tab"}},
        ArgumentsCase{{"/l.tab", "audit", "/r.tab"}, true, 2, {"/l.tab", "/r.tab"}},
        ArgumentsCase{{"audit"}, true, 0, {}},
        ArgumentsCase{{"audi", "auditx", "AUDIT"}, false, 3, {"audi", "auditx", "AUDIT"}},
        ArgumentsCase{{"/a", "/b", "/c", "audit"}, true, 3, {"/a", "/b", "/c"}},
        ArgumentsCase{{"/a", "/b", "/c", "/d"}, false, 4, {"/a", "/b", "/c"}},
        ArgumentsCase{{"/l.tab", "grouplist"}, false, 1, {"/l.tab"}, true},
        ArgumentsCase{
            {"grouplist", "audit", "/l.tab", "/r.tab"}, true, 2, {"/l.tab", "/r.tab"}, true},
        ArgumentsCase{{"/l.tab", "groupList", "grouplists"},
                      false,
                      3,
                      {"/l.tab", "groupList", "grouplists"}}));

} // namespace
