#include "confirmation.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include <security/pam_ext.h>

#include "caution.h"
#include "heap_text.h"
#include "late_bound.h"

namespace tervanauth
{
namespace
{

constexpr long kExitPauseNs = 500'000'000;
constexpr int kDeclinedExitStatus = 7;

// The C library calls of the end of the process, found when a caution is
// declined (see late_bound.h).
struct EndingCalls {
    using SignalHandler = void (*)(int);
    SignalHandler (*set_signal)(int, SignalHandler) =
        late_bound<SignalHandler(int, SignalHandler)>("signal");
    int (*try_lock)(FILE *) = late_bound<int(FILE *)>("ftrylockfile");
    int (*flush)(FILE *) = late_bound<int(FILE *)>("fflush");
    void (*unlock)(FILE *) = late_bound<void(FILE *)>("funlockfile");
    FILE **standard_output = late_bound<FILE *>("stdout");
    void (*exit_process)(int) = late_bound<void(int)>("exit");
};

// Flushes what the application has buffered for standard output, unless
// another thread holds the stream: waiting for it could hang the end
// forever. (The lock is recursive, so fflush takes it again in this thread.)
void flush_standard_output_unless_busy(const EndingCalls &calls)
{
    if (calls.try_lock == nullptr || calls.flush == nullptr || calls.unlock == nullptr ||
        calls.standard_output == nullptr || *calls.standard_output == nullptr)
        return;
    FILE *stream = *calls.standard_output;
    if (calls.try_lock(stream) != 0)
        return;
    (void)calls.flush(stream);
    calls.unlock(stream);
}

[[noreturn]] void end_process()
{
    const EndingCalls calls;
    // Status 7 whatever standard output is: a broken pipe must not turn the
    // end into a death by SIGPIPE, here or in the exit handlers.
    if (calls.set_signal != nullptr)
        (void)calls.set_signal(SIGPIPE, SIG_IGN);
    // What the application has written so far comes first; "Exiting." is
    // then out before the pause, also on a pipe or a file. Only standard
    // output, where "Exiting." goes, is flushed: fflush(NULL) waits for every
    // stream's lock, and an input thread waiting in fgets holds stdin's for
    // as long as it waits. (The debug report is written unbuffered.)
    flush_standard_output_unless_busy(calls);
    (void)::dprintf(STDOUT_FILENO, "%s\n", "Exiting.");
    const timespec pause{0, kExitPauseNs};
    ::nanosleep(&pause, nullptr);
    // A declined caution ends the application itself, through the normal exit
    // path so that its exit handlers run and its output is flushed.
    if (calls.exit_process != nullptr)
        calls.exit_process(kDeclinedExitStatus);
    // Not reached: the C library always has exit. Declining must end the
    // process all the same.
    __builtin_trap();
}

} // namespace

Confirmation confirm_or_exit(pam_handle *pamh, const char *source, const char *hostname,
                             const char *username, const char *command,
                             FunctionRef<void()> before_exit)
{
    const HeapText question = caution_question(source, hostname, username, command);
    if (!question)
        return Confirmation::NoMemory;
    char *resp = nullptr;
    const int asked = pam_prompt(pamh, PAM_PROMPT_ECHO_ON, &resp, "%s", question.get());
    // From the answer to the exit nothing may cancel the thread: the record,
    // the message and the pause are cancellation points, and a host that
    // cancels its PAM thread would otherwise go on as if nothing was declined.
    // Found when a caution is answered (late_bound.h).
    using SetCancelState = int(int, int *);
    SetCancelState *const set_cancel_state = late_bound<SetCancelState>("pthread_setcancelstate");
    int cancel_state = PTHREAD_CANCEL_ENABLE;
    const bool held =
        set_cancel_state != nullptr && set_cancel_state(PTHREAD_CANCEL_DISABLE, &cancel_state) == 0;
    const HeapText answer(resp);
    if (asked == PAM_SUCCESS && answer_confirms(answer.get())) {
        if (held)
            (void)set_cancel_state(cancel_state, nullptr);
        return Confirmation::Confirmed;
    }
    before_exit();
    end_process();
}

} // namespace tervanauth
