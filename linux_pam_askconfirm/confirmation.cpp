#include "confirmation.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include <security/pam_ext.h>

#include "caution.h"
#include "heap_text.h"

namespace tervanauth
{
namespace
{

constexpr long kExitPauseNs = 500'000'000;
constexpr int kDeclinedExitStatus = 7;
// How long the normal exit path may take before the process is ended anyway.
constexpr time_t kExitWatchdogSeconds = 2;

// Flushes what the application has buffered for standard output, unless
// another thread holds the stream: waiting for it could hang the end
// forever. (The lock is recursive, so fflush takes it again in this thread.)
void flush_standard_output_unless_busy()
{
    if (::ftrylockfile(stdout) != 0)
        return;
    (void)std::fflush(stdout);
    ::funlockfile(stdout);
}

// The C library's exit waits for the lock of every stream it flushes
// (glibc 2.41, Debian 13, does; 2.36 did not): an input thread waiting in
// fgets holds stdin's for as long as it waits, and the end would hang with
// the application running. This thread ends the process with the same
// status if the exit path has not ended it in time.
void *end_if_exit_hangs(void * /*unused*/)
{
    timespec left{kExitWatchdogSeconds, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
    ::_exit(kDeclinedExitStatus);
}

[[noreturn]] void end_process()
{
    // Status 7 whatever standard output is: a broken pipe must not turn the
    // end into a death by SIGPIPE, here or in the exit handlers.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // What the application has written so far comes first; "Exiting." is
    // then out before the pause, also on a pipe or a file. Only standard
    // output, where "Exiting." goes, is flushed: fflush(NULL) waits for every
    // stream's lock, and an input thread waiting in fgets holds stdin's for
    // as long as it waits. (The debug report is written unbuffered.)
    flush_standard_output_unless_busy();
    (void)::dprintf(STDOUT_FILENO, "%s\n", "Exiting.");
    const timespec pause{0, kExitPauseNs};
    ::nanosleep(&pause, nullptr);
    // A declined caution ends the application itself, through the normal exit
    // path so that its exit handlers run and its output is flushed. That the
    // handlers run while other threads go on is the application's own exit.
    // Without the watchdog (no thread to be had) the exit is still tried.
    pthread_t watchdog{};
    (void)::pthread_create(&watchdog, nullptr, end_if_exit_hangs, nullptr);
    std::exit(kDeclinedExitStatus); // NOLINT(concurrency-mt-unsafe)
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
    int cancel_state = PTHREAD_CANCEL_ENABLE;
    const bool held = ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state) == 0;
    const HeapText answer(resp);
    if (asked == PAM_SUCCESS && answer_confirms(answer.get())) {
        if (held)
            (void)::pthread_setcancelstate(cancel_state, nullptr);
        return Confirmation::Confirmed;
    }
    before_exit();
    end_process();
}

} // namespace tervanauth
