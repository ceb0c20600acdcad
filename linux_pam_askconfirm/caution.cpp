/*
 * Builds the question a user must answer before a cautioned command runs, and judges the reply.
 * One formatter fills either a caller's fixed buffer or a heap block sized to fit.
 */
#include "caution.h"

#include <cstdlib>

#include "bounded_text.h"

namespace
{

// "%s@%s: Attempting to run %s.  %s" of user, host, command and caution; a
// null part is empty.
std::size_t put_question(char *dest, std::size_t capacity, const char *source, const char *hostname,
                         const char *username, const char *command)
{
    tervanauth::BoundedText text(dest, capacity);
    text << username << "@" << hostname << ": Attempting to run " << command << ".  " << source;
    return text.length();
}

} // namespace

extern "C" void construct_prompt(char *dest, const char *source, int maxlen, const char *hostname,
                                 const char *username, const char *command)
{
    // Tested before the cast, since a negative maxlen would turn into a huge capacity.
    if (dest == nullptr || maxlen <= 0)
        return;
    (void)put_question(dest, static_cast<std::size_t>(maxlen), source, hostname, username, command);
}

namespace tervanauth
{

HeapText caution_question(const char *source, const char *hostname, const char *username,
                          const char *command)
{
    // Without a buffer this pass only measures; the length leaves out the NUL, hence the + 1 for
    // the block and its capacity.
    const std::size_t length = put_question(nullptr, 0, source, hostname, username, command);
    HeapText question(static_cast<char *>(std::malloc(length + 1)));
    if (question)
        (void)put_question(question.get(), length + 1, source, hostname, username, command);
    return question;
}

bool answer_confirms(const char *answer)
{
    // "Yes" and "yellow" both confirm; null, an empty string and " y" do not.
    return answer != nullptr && (answer[0] == 'Y' || answer[0] == 'y');
}

} // namespace tervanauth
