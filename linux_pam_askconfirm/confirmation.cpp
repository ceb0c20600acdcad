#include "confirmation.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <security/pam_ext.h>

#include "caution.h"
#include "heap_text.h"

namespace tervanauth
{
namespace
{

constexpr long kExitPauseNs = 500'000'000;
constexpr int kDeclinedExitStatus = 7;
// From the answer to the end of the process: the audit record, the flush of
// standard output, "Exiting.", the pause and the exit handlers share this
// time. Long enough for a host's last records to reach a slow disk or a
// pipe that is being read; past it the process ends with the same status.
constexpr time_t kDeclineDeadlineSeconds = 5;
// The watchdog sleeps, then writes at most one line: the smallest stack the
// C library allows serves, and it fits where the address space is tight.
// (16 KiB is PTHREAD_STACK_MIN on the 64-bit targets; a host's static TLS
// can make the smallest too small, and larger ones are then tried.)
constexpr std::size_t kSmallestWatchdogStack = std::size_t{16} * 1024;
constexpr std::size_t kLargestWatchdogStack = std::size_t{1024} * 1024;

constexpr char kExiting[] = "Exiting.\n";
constexpr char kWatchdogLine[] = "pam_tervanauth: the application did not end within 5 s of the "
                                 "declined caution: ending it now, with status 7\n";

// Writes the constant `text` to `fd` only when it can go without waiting: a
// pipe nobody reads or a terminal stopped with Ctrl-S would otherwise hold
// the end. write(2) of a constant: nothing here allocates or takes a lock
// another thread may hold.
template <std::size_t Size> void write_unless_blocked(int fd, const char (&text)[Size])
{
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, 0) == 1 && ready.revents == POLLOUT)
        (void)!::write(fd, text, Size - 1);
}

// Every signal, for the mask of the thread that ends the process. glibc
// leaves its own internal signals (cancellation, set*id) out of any mask.
sigset_t every_signal()
{
    sigset_t signals;
    (void)::sigfillset(&signals);
    return signals;
}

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

// Ends the process with status 7 once the deadline has passed, whatever the
// declining thread is waiting for: a full pipe, a stopped terminal, a stream
// lock that the C library's exit waits for (glibc 2.41, Debian 13, waits for
// stdin's, which an input thread in fgets holds), exit handlers that do not
// finish, or the allocator's lock held by a thread the exit left behind.
// Every signal is blocked here, so the sleep runs its course.
void *end_at_deadline(void * /*unused*/)
{
    timespec left{kDeclineDeadlineSeconds, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
    write_unless_blocked(STDERR_FILENO, kWatchdogLine);
    ::_exit(kDeclinedExitStatus);
}

// The attributes of the watchdog thread, released on every way out.
class ThreadAttributes
{
  public:
    ThreadAttributes() : usable_(::pthread_attr_init(&attributes_) == 0) {}
    ThreadAttributes(const ThreadAttributes &) = delete;
    ThreadAttributes &operator=(const ThreadAttributes &) = delete;
    ~ThreadAttributes()
    {
        if (usable_)
            (void)::pthread_attr_destroy(&attributes_);
    }
    bool usable() const { return usable_; }
    pthread_attr_t *get() { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
    bool usable_;
};

// Starts the watchdog with every signal blocked (no handler of the host's
// ever runs on its small stack) and the smallest stack the C library takes.
// False when no thread can be had (a thread limit, a cgroup at pids.max, an
// address space used up). The thread is never joined: the process ends
// before it would be.
bool start_watchdog()
{
    ThreadAttributes attributes;
    const sigset_t signals = every_signal();
    if (!attributes.usable() || ::pthread_attr_setsigmask_np(attributes.get(), &signals) != 0)
        return false;
    for (std::size_t stack = kSmallestWatchdogStack; stack <= kLargestWatchdogStack; stack *= 4) {
        if (::pthread_attr_setstacksize(attributes.get(), stack) != 0)
            continue;
        pthread_t watchdog{};
        const int error = ::pthread_create(&watchdog, attributes.get(), end_at_deadline, nullptr);
        if (error != EINVAL)
            return error == 0;
    }
    return false;
}

// The end of a declined caution, in a thread that blocks every signal. The
// watchdog starts before anything that can wait; then the application's own
// end: the record, its buffered output and "Exiting.", the pause, and the
// normal exit path, so that its exit handlers run and its streams are
// flushed. That they run while other threads go on is the application's own
// exit. Where no thread can be had, nothing that can wait is tried: the
// record goes out only if the system log takes it at once, "Exiting." only
// if standard output does (the application's buffered output is lost), and
// the process ends at once.
[[noreturn]] void end_process(FunctionRef<void(bool)> record_decline)
{
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR || !start_watchdog()) {
        record_decline(false);
        write_unless_blocked(STDOUT_FILENO, kExiting);
        ::_exit(kDeclinedExitStatus);
    }
    // SIGPIPE is ignored from here: status 7 whatever standard output is, a
    // broken pipe must not turn the end into a death by SIGPIPE, here or in
    // the exit handlers.
    record_decline(true);
    // What the application has written so far comes first; "Exiting." is
    // then out before the pause, also on a pipe or a file. Only standard
    // output, where "Exiting." goes, is flushed: fflush(NULL) waits for every
    // stream's lock, and an input thread waiting in fgets holds stdin's for
    // as long as it waits. (The debug report is written unbuffered.) A full
    // pipe holds this write, and the watchdog ends the wait.
    flush_standard_output_unless_busy();
    (void)!::write(STDOUT_FILENO, kExiting, sizeof kExiting - 1);
    const timespec pause{0, kExitPauseNs};
    ::nanosleep(&pause, nullptr);
    // The application's own exit, its handlers and streams; other threads may
    // still run meanwhile, and the watchdog bounds it.
    std::exit(kDeclinedExitStatus); // NOLINT(concurrency-mt-unsafe)
}

} // namespace

Confirmation confirm_or_exit(pam_handle *pamh, const char *source, const char *hostname,
                             const char *username, const char *command,
                             FunctionRef<void(bool may_wait)> record_decline)
{
    const HeapText question = caution_question(source, hostname, username, command);
    if (!question)
        return Confirmation::NoMemory;
    char *resp = nullptr;
    const int asked = pam_prompt(pamh, PAM_PROMPT_ECHO_ON, &resp, "%s", question.get());
    // From the answer to the exit nothing of the host's may run in this
    // thread: no signal handler (one that exits with 0 or jumps back into
    // the host's main loop would undo the decline; an interrupt left to its
    // default would end the process by the signal, not with 7) and no
    // cancellation (the record, the message and the pause are cancellation
    // points). A signal sent meanwhile stays pending and, when the caution
    // is confirmed, is delivered as the host expects once the mask is back.
    const sigset_t signals = every_signal();
    sigset_t host_mask;
    const bool masked = ::pthread_sigmask(SIG_SETMASK, &signals, &host_mask) == 0;
    int cancel_state = PTHREAD_CANCEL_ENABLE;
    const bool held = ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state) == 0;
    const HeapText answer(resp);
    // The answer counts only from a conversation that succeeded: Linux-PAM
    // 1.5 hands back what a failing conversation left in its reply.
    if (asked == PAM_SUCCESS && answer_confirms(answer.get())) {
        if (held)
            (void)::pthread_setcancelstate(cancel_state, nullptr);
        if (masked)
            (void)::pthread_sigmask(SIG_SETMASK, &host_mask, nullptr);
        return Confirmation::Confirmed;
    }
    end_process(record_decline);
}

} // namespace tervanauth
