#include "confirmation.h"

#include <dlfcn.h>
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

// The C library's functions that only a caution's answer and the end of a
// declined one call. The dynamic linker binds every function the module
// imports at each load of the module, that is in every transaction of every
// service (about 650 instructions each); these are found by name when a
// caution is asked instead, before the question, so that nothing after the
// answer waits for the dynamic linker's lock. A name resolves as the
// linker would have bound it: the first definition in the process.
struct AnswerFunctions {
    decltype(&::pthread_setcancelstate) set_cancel_state = nullptr;
    decltype(&::signal) set_signal_action = nullptr;
    decltype(&::pthread_attr_init) attributes_init = nullptr;
    decltype(&::pthread_attr_destroy) attributes_destroy = nullptr;
    decltype(&::pthread_attr_setsigmask_np) attributes_signal_mask = nullptr;
    decltype(&::pthread_attr_setstacksize) attributes_stack_size = nullptr;
    decltype(&::pthread_create) create_thread = nullptr;
    decltype(&::poll) poll = nullptr;
    decltype(&::ftrylockfile) try_lock_stream = nullptr;
    decltype(&::funlockfile) unlock_stream = nullptr;
    decltype(&::fflush) flush = nullptr;
    decltype(&::exit) exit = nullptr;
    FILE **standard_output = nullptr;

    AnswerFunctions()
    {
        find(set_cancel_state, "pthread_setcancelstate");
        find(set_signal_action, "signal");
        find(attributes_init, "pthread_attr_init");
        find(attributes_destroy, "pthread_attr_destroy");
        find(attributes_signal_mask, "pthread_attr_setsigmask_np");
        find(attributes_stack_size, "pthread_attr_setstacksize");
        find(create_thread, "pthread_create");
        find(poll, "poll");
        find(try_lock_stream, "ftrylockfile");
        find(unlock_stream, "funlockfile");
        find(flush, "fflush");
        find(exit, "exit");
        find(standard_output, "stdout");
    }

    // Everything the watchdog and the normal exit path need.
    bool complete() const
    {
        return set_signal_action != nullptr && attributes_init != nullptr &&
               attributes_destroy != nullptr && attributes_signal_mask != nullptr &&
               attributes_stack_size != nullptr && create_thread != nullptr && poll != nullptr &&
               try_lock_stream != nullptr && unlock_stream != nullptr && flush != nullptr &&
               exit != nullptr && standard_output != nullptr && *standard_output != nullptr;
    }

  private:
    template <typename Pointer> static void find(Pointer &pointer, const char *name)
    {
        // POSIX has dlsym's result converted to the function's pointer type.
        pointer = reinterpret_cast<Pointer>(::dlsym(RTLD_DEFAULT, name));
    }
};

// Writes `text` and a newline to `fd` only when it can go without waiting:
// a pipe nobody reads or a terminal stopped with Ctrl-S would otherwise hold
// the end. Without poll nothing is written.
void write_unless_blocked(const AnswerFunctions &functions, int fd, const char *text)
{
    pollfd ready{fd, POLLOUT, 0};
    if (functions.poll != nullptr && functions.poll(&ready, 1, 0) == 1 && ready.revents == POLLOUT)
        (void)::dprintf(fd, "%s\n", text);
}

// Flushes what the application has buffered for standard output, unless
// another thread holds the stream: waiting for it could hang the end
// forever. (The lock is recursive, so fflush takes it again in this thread.)
void flush_standard_output_unless_busy(const AnswerFunctions &functions)
{
    FILE *stream = *functions.standard_output;
    if (functions.try_lock_stream(stream) != 0)
        return;
    (void)functions.flush(stream);
    functions.unlock_stream(stream);
}

// Ends the process with status 7 once the deadline has passed, whatever the
// declining thread is waiting for: a full pipe, a stopped terminal, a stream
// lock that the C library's exit waits for (glibc 2.41, Debian 13, waits for
// stdin's, which an input thread in fgets holds), or exit handlers that do
// not finish. Every signal is blocked here, so the sleep runs its course.
// `functions` lives in the declining thread's frame, which is never left:
// that thread ends only with the process.
void *end_at_deadline(void *functions)
{
    timespec left{kDeclineDeadlineSeconds, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
    write_unless_blocked(*static_cast<const AnswerFunctions *>(functions), STDERR_FILENO,
                         "pam_tervanauth: the application did not end within 5 s of the "
                         "declined caution: ending it now, with status 7");
    ::_exit(kDeclinedExitStatus);
}

// The attributes of the watchdog thread, released on every way out.
class ThreadAttributes
{
  public:
    explicit ThreadAttributes(const AnswerFunctions &functions)
        : functions_(functions), usable_(functions.attributes_init(&attributes_) == 0)
    {
    }
    ThreadAttributes(const ThreadAttributes &) = delete;
    ThreadAttributes &operator=(const ThreadAttributes &) = delete;
    ~ThreadAttributes()
    {
        if (usable_)
            (void)functions_.attributes_destroy(&attributes_);
    }
    bool usable() const { return usable_; }
    pthread_attr_t *get() { return &attributes_; }

  private:
    const AnswerFunctions &functions_;
    pthread_attr_t attributes_{};
    bool usable_;
};

// Starts the watchdog with every signal blocked (no handler of the host's
// ever runs on its small stack; glibc leaves its own internal signals out of
// the mask) and the smallest stack the C library takes. False when no
// thread can be had (a thread limit, a cgroup at pids.max, an address space
// used up). The thread is never joined: the process ends before it would be.
bool start_watchdog(const AnswerFunctions &functions)
{
    ThreadAttributes attributes(functions);
    sigset_t every_signal;
    std::memset(&every_signal, 0xff, sizeof every_signal);
    if (!attributes.usable() ||
        functions.attributes_signal_mask(attributes.get(), &every_signal) != 0)
        return false;
    for (std::size_t stack = kSmallestWatchdogStack; stack <= kLargestWatchdogStack; stack *= 4) {
        if (functions.attributes_stack_size(attributes.get(), stack) != 0)
            continue;
        pthread_t watchdog{};
        const int error = functions.create_thread(&watchdog, attributes.get(), end_at_deadline,
                                                  const_cast<AnswerFunctions *>(&functions));
        if (error != EINVAL)
            return error == 0;
    }
    return false;
}

// The end of a declined caution. The watchdog starts before anything that
// can wait; then the application's own end: the record, its buffered output
// and "Exiting.", the pause, and the normal exit path, so that its exit
// handlers run and its streams are flushed. That they run while other
// threads go on is the application's own exit. Where no thread can be had,
// nothing that can wait is tried: the record goes out only if the system
// log takes it at once, "Exiting." only if standard output does (the
// application's buffered output is lost), and the process ends at once.
[[noreturn]] void end_process(const AnswerFunctions &functions,
                              FunctionRef<void(bool)> record_decline)
{
    if (!functions.complete() || functions.set_signal_action(SIGPIPE, SIG_IGN) == SIG_ERR ||
        !start_watchdog(functions)) {
        record_decline(false);
        write_unless_blocked(functions, STDOUT_FILENO, "Exiting.");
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
    // as long as it waits. (The debug report is written unbuffered.)
    flush_standard_output_unless_busy(functions);
    (void)::dprintf(STDOUT_FILENO, "%s\n", "Exiting.");
    const timespec pause{0, kExitPauseNs};
    ::nanosleep(&pause, nullptr);
    functions.exit(kDeclinedExitStatus);
    ::_exit(kDeclinedExitStatus); // exit does not return
}

} // namespace

Confirmation confirm_or_exit(pam_handle *pamh, const char *source, const char *hostname,
                             const char *username, const char *command,
                             FunctionRef<void(bool may_wait)> record_decline)
{
    const HeapText question = caution_question(source, hostname, username, command);
    if (!question)
        return Confirmation::NoMemory;
    const AnswerFunctions functions;
    char *resp = nullptr;
    const int asked = pam_prompt(pamh, PAM_PROMPT_ECHO_ON, &resp, "%s", question.get());
    // From the answer to the exit nothing may cancel the thread: the record,
    // the message and the pause are cancellation points, and a host that
    // cancels its PAM thread would otherwise go on as if nothing was declined.
    int cancel_state = PTHREAD_CANCEL_ENABLE;
    const bool held = functions.set_cancel_state != nullptr &&
                      functions.set_cancel_state(PTHREAD_CANCEL_DISABLE, &cancel_state) == 0;
    const HeapText answer(resp);
    if (asked == PAM_SUCCESS && answer_confirms(answer.get())) {
        if (held)
            (void)functions.set_cancel_state(cancel_state, nullptr);
        return Confirmation::Confirmed;
    }
    end_process(functions, record_decline);
}

} // namespace tervanauth
