/*
 * Pins the caution's wording and the two ways of composing the question around it:
 * construct_prompt fills the caller's buffer up to a limit, while caution_question hands back the
 * whole text however long the names are. Both must produce the same layout, so the expected
 * strings are rebuilt here by concatenation. The last test fixes which answers count as consent.
 */
#include "caution.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

using tervanauth::caution_question;
using tervanauth::kCautionText;

TEST(CautionTest, TextIsExact)
{
    EXPECT_EQ(std::strlen(kCautionText), 194U);
    EXPECT_EQ(kCautionText[0], '\n');
    EXPECT_NE(std::strstr(kCautionText, "CAUTION:  This"), nullptr);
    EXPECT_EQ(std::string(kCautionText).substr(194 - 16), "\nContinue? (Y/N)");
}

TEST(CautionTest, ConstructPromptCutsToMaxlenMinusOne)
{
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    construct_prompt(buffer, "SRC", 256, "host", "user", "cmd");
    EXPECT_STREQ(buffer, "user@host: Attempting to run cmd.  SRC");

    // 40 characters of user, host and program: three short of the whole caution.
    const std::string user(20, 'u');
    const std::string host(10, 'h');
    const std::string command(10, 'c');
    construct_prompt(buffer, kCautionText, 256, host.c_str(), user.c_str(), command.c_str());
    const std::string whole =
        user + "@" + host + ": Attempting to run " + command + ".  " + kCautionText;
    // 40 characters of names, 24 of fixed wording and the 194 of the caution; the cut leaves 255
    // and the NUL.
    EXPECT_EQ(whole.size(), 258U);
    EXPECT_EQ(std::string(buffer), whole.substr(0, 255));

    // Refilled so that a write by the calls with no room would show.
    std::memset(buffer, 'x', sizeof buffer);
    construct_prompt(buffer, "SRC", 0, "host", "user", "cmd");
    EXPECT_EQ(buffer[0], 'x') << "maxlen 0 must write nothing";
    construct_prompt(buffer, "SRC", -5, "host", "user", "cmd");
    EXPECT_EQ(buffer[0], 'x') << "a negative maxlen must write nothing";
    // Room for the terminator alone.
    construct_prompt(buffer, "SRC", 1, "host", "user", "cmd");
    EXPECT_EQ(buffer[0], '\0');
}

TEST(CautionTest, QuestionIsNeverCut)
{
    const std::string user(200, 'u');
    const std::string host(255, 'h');
    const std::string command(79, 'c');
    const auto question =
        caution_question(kCautionText, host.c_str(), user.c_str(), command.c_str());
    // Fatal on null, since the next check builds a string from the pointer.
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(std::string(question.get()),
              user + "@" + host + ": Attempting to run " + command + ".  " + kCautionText);

    EXPECT_STREQ(caution_question("S", "h", "100%s", "%n").get(),
                 "100%s@h: Attempting to run %n.  S")
        << "names are data, never a format";
}

TEST(CautionTest, OnlyAFirstYConfirms)
{
    for (const char *yes : {"y", "Y", "yes", "Yikes"})
        EXPECT_TRUE(tervanauth::answer_confirms(yes)) << yes;
    // Leading blanks are not skipped, so " y" declines.
    for (const char *no : {"n", "N", "no", "", " y", "\ty"})
        EXPECT_FALSE(tervanauth::answer_confirms(no)) << '"' << no << '"';
    EXPECT_FALSE(tervanauth::answer_confirms(nullptr));
}

} // namespace
