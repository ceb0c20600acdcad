// The module as a loader sees it: it loads with every symbol bound, and its
// exported functions keep their C signatures.
#include "access_table.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <security/pam_modules.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

class LoadedModule : public testing::Test
{
  protected:
    void SetUp() override
    {
        // RTLD_NOW binds every symbol during the load, so an unresolved one fails here and not at
        // a later call. RTLD_LOCAL keeps the module's symbols out of the lookups of libraries
        // loaded afterwards.
        handle_ = dlopen(TERVAN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // TearDown runs even when the assertion in SetUp failed, and then there is no handle to
        // close.
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    // Function may be a function type or an object type, as the result is a pointer to it. A
    // missing name gives null, which callers here would dereference.
    template <typename Function> Function *symbol(const char *name)
    {
        return reinterpret_cast<Function *>(dlsym(handle_, name));
    }
    void *handle_ = nullptr;
};

TEST_F(LoadedModule, ExportsTheEntryPointsAndFunctions)
{
    for (const char *name : {"pam_sm_authenticate", "pam_sm_setcred", "pam_sm_acct_mgmt",
                             "pam_sm_open_session", "pam_sm_close_session", "pam_sm_chauthtok",
                             "construct_prompt", "prompt_return", "freeauthinfo", "prog_name"})
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
}

// The internal functions are C++ and their names mangled: look for them in
// the module's dynamic symbol table, in any form.
TEST(ModuleSymbols, NothingButTheInterfaceIsExported)
{
    FILE *listing = popen("nm -D --defined-only " TERVAN_MODULE_PATH, "r");
    ASSERT_NE(listing, nullptr);
    std::string symbols;
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr)
        symbols += line;
    // A failed nm would leave the listing empty, and the checks for absent names below would all
    // pass. The search for pam_sm_authenticate guards against the same.
    ASSERT_EQ(pclose(listing), 0);
    ASSERT_NE(symbols.find("pam_sm_authenticate"), std::string::npos) << symbols;
    // "_Z" starts mangled C++ names, so it catches a C++ export that the list doesn't name.
    for (const char *name : {"tervanauth", "find_program_entry", "qnx_psinfo", "get_program_name",
                             "decide_access", "LineReader", "_Z"})
        EXPECT_EQ(symbols.find(name), std::string::npos) << name << " must stay internal";
}

TEST_F(LoadedModule, ExportedFunctionsWorkThroughTheirCSignatures)
{
    using Entry = int(pam_handle_t *, int, int, const char **);
    const char *table[] = {"/nonexistent"};
    EXPECT_EQ(symbol<Entry>("pam_sm_setcred")(nullptr, 0, 1, table), PAM_IGNORE);

    using Construct = void(char *, const char *, int, const char *, const char *, const char *);
    // Exactly full: "u@h: Attempting" is 15 characters and its terminator takes the sixteenth
    // byte, so the rest of the prompt must be cut.
    char question[16];
    symbol<Construct>("construct_prompt")(question, "CAUTION", sizeof question, "h", "u", "p");
    EXPECT_STREQ(question, "u@h: Attempting");

    using Free = void(AUTHINFO *);
    AUTHINFO row{strdup("ops"), nullptr};
    symbol<Free>("freeauthinfo")(&row);
    EXPECT_EQ(row.promptgroups, nullptr);

    // dlsym gives the address of the variable, here a char **, so one dereference reads the
    // pointer it holds.
    EXPECT_EQ(*symbol<char *>("prog_name"), nullptr) << "the module's own prog_name is null";
}

} // namespace
