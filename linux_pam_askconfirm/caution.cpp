#include "caution.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr const char *kQuestionFormat = "%s@%s: Attempting to run %s.  %s";

const char *or_empty(const char *text)
{
    return text != nullptr ? text : "";
}

} // namespace

extern "C" void construct_prompt(char *dest, const char *source, int maxlen, const char *hostname,
                                 const char *username, const char *command)
{
    if (dest == nullptr || maxlen <= 0)
        return;
    (void)std::snprintf(dest, static_cast<std::size_t>(maxlen), kQuestionFormat, or_empty(username),
                        or_empty(hostname), or_empty(command), or_empty(source));
}

namespace tervanauth
{

HeapText caution_question(const char *source, const char *hostname, const char *username,
                          const char *command)
{
    const int length = std::snprintf(nullptr, 0, kQuestionFormat, or_empty(username),
                                     or_empty(hostname), or_empty(command), or_empty(source));
    if (length < 0 || length == INT_MAX)
        return nullptr;
    HeapText question(static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1)));
    if (question)
        construct_prompt(question.get(), source, length + 1, hostname, username, command);
    return question;
}

bool answer_confirms(const char *answer)
{
    return answer != nullptr && (answer[0] == 'Y' || answer[0] == 'y');
}

} // namespace tervanauth
