// The caution a member of a prompt-first group must confirm, and the rule for
// the answer.
#ifndef TERVANAUTH_CAUTION_H
#define TERVANAUTH_CAUTION_H

#include "heap_text.h"
#include "pam_tervanauth.h"

namespace tervanauth
{

inline constexpr const char *kCautionText =
    "\nCAUTION:  This application can impact engine operation and requires the engine be "
    "attended and observed.\nThis application should NOT be run remotely if the engine is "
    "unattended.\nContinue? (Y/N)";

// The whole question, never cut: the operator must see the caution to its end.
// Null when no memory can be had for it.
HeapText caution_question(const char *source, const char *hostname, const char *username,
                          const char *command);

// Only an answer whose first character is Y or y confirms.
bool answer_confirms(const char *answer);

} // namespace tervanauth

#endif
