// A small PAM application for the demo and the tests: runs one PAM call on a service read
// from a directory of its own (pam_start_confdir), answers prompts from a
// script, and prints what it was asked and what libpam returned.
//
//   tervan_host [--user NAME] [--answer TEXT]... [--call CALL] [--prog-name NAME]
//               [--terminal] [--quiet] [--load-global LIBRARY]
//               [--user-after-prompt NAME] [--stdin-reader] [--stdout-holder]
//               [--stdout-backlog BYTES] [--slow-exit-handler MS]
//               [--interrupt-handler default|exit|jump]
//               [--conversation-fails-after-answer] [--allocator-held-at-exit]
//               [--load-in-thread LIBRARY] [--answered-file PATH]
//               CONFDIR SERVICE
//
// --call names one call, or several separated by commas, made in turn on one
// handle (authenticate,acct_mgmt,authenticate); they stop at the first that
// fails, and "result" is the last one made.
//
// --terminal talks to the terminal instead (libpam_misc's misc_conv), to try a
// service by hand. --quiet prints nothing of the host's own. --load-global
// loads LIBRARY with RTLD_GLOBAL before pam_start, as an interpreter host
// loads a library that defines prog_name. --user-after-prompt makes the
// conversation set PAM_USER to NAME while it answers, as applications that show
// a changed user do. --stdin-reader starts a thread that waits in
// fgets(stdin) on a pipe that never delivers, as an application's input
// thread does, before the PAM call. --stdout-holder starts a thread that takes
// stdout's lock and keeps it, as a thread stopped in the middle of a printf
// does (use it with --quiet: the host's own output would wait for it too).
// --stdout-backlog leaves BYTES in stdout's buffer, unflushed, before the
// call, as an application that has written much to a pipe does.
// --slow-exit-handler registers an exit handler that takes MS milliseconds
// and then writes "exit_handler_done: 1" to standard error.
// --interrupt-handler handles SIGINT as some applications do: "default"
// leaves it to its default action (a shell starts a background job with it
// ignored), "exit" ends the process with status 0 at once, "jump" goes back
// into the host's main loop with siglongjmp, where it prints
// "interrupted: 1" and goes on.
// --allocator-held-at-exit registers an exit handler that starts a thread
// holding the allocator's lock for good (malloc_stats writing to a stream on
// a full pipe: it writes with the arena locked) and then waits 30 s, as an
// exit that meets a thread stopped inside malloc does. Run it with
// GLIBC_TUNABLES=glibc.malloc.arena_max=1, so that every thread allocates
// from that arena.
// --load-in-thread starts a thread that loads LIBRARY (dlopen) just before
// the PAM call, as a host that loads a plugin meanwhile does; the call
// starts 100 ms later. --answered-file makes the conversation create PATH
// once it has filled in an answer.
// --conversation-fails-after-answer fills in each scripted answer and then
// reports the conversation as failed, handing the replies back all the same
// (Linux-PAM 1.5 passes such a reply on to the module).
//
// Each message the conversation receives is printed as "conv[STYLE]: TEXT" with
// newlines written as \n; then "result: CODE" and "elapsed_ms: MS". Once the
// scripted answers run out, the conversation fails.
//
// With the tests' allocation probe preloaded, --fail-alloc N makes the Nth
// allocation of the PAM call fail (0: none), and the host also prints
// "allocations: N", "alloc_failed: 0|1", "heap_peak: BYTES" (above what was in
// use before the call) and "heap_leaked: BYTES" (in use after pam_end beyond
// what was in use before pam_start). A call that ends the process prints
// "allocations" and "alloc_failed" on its way out.
#include <security/pam_appl.h>
#include <security/pam_misc.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>

#ifdef TERVAN_HOST_DEFINES_PROG_NAME
extern "C" {
char *prog_name = nullptr;
}
#endif

namespace
{

struct Script {
    std::deque<std::string> answers;
    bool quiet = false; // print nothing of its own: standard output is the module's
    const char *user_after_prompt = nullptr;
    pam_handle_t *pamh = nullptr;
    std::atomic<bool> answered{false}; // a prompt has been answered
    bool fails_after_answer = false;
    const char *answered_file = nullptr;
};

std::string escaped(const char *text)
{
    std::string out;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '\n')
            out += "\\n";
        else
            out += *c;
    }
    return out;
}

int answer_from_script(int count, const pam_message **messages, pam_response **responses,
                       void *data)
{
    auto *script = static_cast<Script *>(data);
    auto *replies = static_cast<pam_response *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message *message = messages[i];
        if (!script->quiet)
            std::printf("conv[%d]: %s\n", message->msg_style, escaped(message->msg).c_str());
        if (message->msg_style != PAM_PROMPT_ECHO_ON && message->msg_style != PAM_PROMPT_ECHO_OFF)
            continue;
        if (script->answers.empty()) {
            for (int j = 0; j < i; ++j)
                std::free(replies[j].resp);
            std::free(replies);
            if (!script->quiet)
                (void)std::fflush(stdout);
            return PAM_CONV_ERR;
        }
        replies[i].resp = strdup(script->answers.front().c_str());
        script->answers.pop_front();
        script->answered = true;
        if (script->answered_file != nullptr) {
            const int marker = open(script->answered_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (marker >= 0)
                close(marker);
        }
        // Frees the user name libpam gave out before the prompt.
        if (script->user_after_prompt != nullptr && script->pamh != nullptr)
            (void)pam_set_item(script->pamh, PAM_USER, script->user_after_prompt);
    }
    if (!script->quiet)
        (void)std::fflush(stdout);
    *responses = replies;
    return script->fails_after_answer ? PAM_CONV_ERR : PAM_SUCCESS;
}

// libpam is C: nothing may be thrown through it.
int scripted_conversation(int count, const pam_message **messages, pam_response **responses,
                          void *data) noexcept
{
    try {
        return answer_from_script(count, messages, responses, data);
    } catch (...) {
        return PAM_BUF_ERR;
    }
}

int run_one_call(pam_handle_t *pamh, const std::string &call)
{
    if (call == "authenticate")
        return pam_authenticate(pamh, 0);
    if (call == "setcred")
        return pam_setcred(pamh, PAM_ESTABLISH_CRED);
    if (call == "acct_mgmt")
        return pam_acct_mgmt(pamh, 0);
    if (call == "open_session")
        return pam_open_session(pamh, 0);
    if (call == "close_session")
        return pam_close_session(pamh, 0);
    if (call == "chauthtok")
        return pam_chauthtok(pamh, 0);
    (void)std::fprintf(stderr, "tervan_host: unknown call %s\n", call.c_str());
    std::exit(64);
}

int run_call(pam_handle_t *pamh, const std::string &calls)
{
    int status = PAM_SUCCESS;
    std::string::size_type start = 0;
    while (status == PAM_SUCCESS && start <= calls.size()) {
        const auto comma = calls.find(',', start);
        const auto end = comma == std::string::npos ? calls.size() : comma;
        status = run_one_call(pamh, calls.substr(start, end - start));
        start = end + 1;
    }
    return status;
}

// Where --interrupt-handler jump goes back to.
sigjmp_buf main_loop;

void exit_on_interrupt(int /*signal*/)
{
    _exit(0);
}

void jump_on_interrupt(int /*signal*/)
{
    siglongjmp(main_loop, 1);
}

// The exit handler of --allocator-held-at-exit.
void hold_allocator_at_exit()
{
    int ends[2];
    if (pipe(ends) != 0)
        return;
    (void)fcntl(ends[1], F_SETFL, O_NONBLOCK);
    static const char kFill[4096] = {};
    while (write(ends[1], kFill, sizeof kFill) > 0) {
    }
    (void)fcntl(ends[1], F_SETFL, 0);
    std::thread([write_end = ends[1]] {
        stderr = fdopen(write_end, "w");
        malloc_stats(); // blocks in its first write, the main arena locked
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    static constexpr char kHeld[] = "allocator_held: 1\n";
    (void)!write(STDOUT_FILENO, kHeld, sizeof kHeld - 1);
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

// run_call with SIGINT handled as --interrupt-handler says.
int run_call_handling_interrupts(pam_handle_t *pamh, const std::string &calls, const char *kind)
{
    const bool jump = std::strcmp(kind, "jump") == 0;
    if (jump && sigsetjmp(main_loop, 1) != 0) {
        // Back in the main loop: the application goes on with its work.
        std::printf("interrupted: 1\n");
        (void)std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf("went_on: 1\n");
        std::exit(0);
    }
    const bool exit = std::strcmp(kind, "exit") == 0;
    (void)std::signal(SIGINT, jump ? jump_on_interrupt : exit ? exit_on_interrupt : SIG_DFL);
    return run_call(pamh, calls);
}

// The exit handler of --slow-exit-handler; its time is set before the call.
long slow_exit_handler_ms = 0;

void slow_exit_handler()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(slow_exit_handler_ms));
    static constexpr char kDone[] = "exit_handler_done: 1\n";
    (void)!write(STDERR_FILENO, kDone, sizeof kDone - 1);
}

// BYTES left in stdout's own buffer, which is made large enough to hold them.
void leave_stdout_backlog(long bytes)
{
    static std::string buffer;
    buffer.resize(static_cast<std::size_t>(bytes) + 1);
    (void)std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
    const std::string line(63, 'b');
    for (long left = bytes; left > 0; left -= 64)
        std::printf("%s\n", line.c_str());
}

// A thread blocked in fgets(stdin), holding stdin's lock, on a pipe whose
// writer stays open: it never returns, and the process ends around it.
// A thread that holds stdout's lock for good.
void start_stdout_holder()
{
    std::thread([] {
        flockfile(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void start_stdin_reader()
{
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) < 0) {
        std::perror("tervan_host: stdin reader");
        std::exit(64);
    }
    std::thread([] {
        char line[64];
        (void)std::fgets(line, sizeof line, stdin);
    }).detach();
    // Long enough for the thread to take the lock and block in read().
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// The allocation probe's functions, when it is preloaded.
struct AllocProbe {
    void (*arm)(long) = nullptr;
    void (*disarm)() = nullptr;
    long (*allocations)() = nullptr;
    int (*fired)() = nullptr;
    long (*in_use)() = nullptr;
    long (*peak)() = nullptr;

    template <typename F> static void find(F &function, const char *name)
    {
        function = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    }
    bool load()
    {
        find(arm, "alloc_probe_arm");
        find(disarm, "alloc_probe_disarm");
        find(allocations, "alloc_probe_allocations");
        find(fired, "alloc_probe_fired");
        find(in_use, "alloc_probe_in_use");
        find(peak, "alloc_probe_peak");
        return arm && disarm && allocations && fired && in_use && peak;
    }
};

// The probe of a call that ends the process (a declined caution): its count
// is printed on the way out.
AllocProbe *ending_probe = nullptr;

void print_allocations_at_exit()
{
    if (ending_probe != nullptr)
        std::printf("allocations: %ld\nalloc_failed: %d\n", ending_probe->allocations(),
                    ending_probe->fired());
}

} // namespace

int main(int argc, char **argv)
{
    Script script;
    const char *user = nullptr;
    std::string call = "authenticate";
    long fail_alloc = -1;
    long cancel_after_ms = -1;
    long stdout_backlog = 0;
    bool terminal = false;
    bool stdin_reader = false;
    bool stdout_holder = false;
    const char *interrupt_handler = nullptr;
    const char *load_in_thread = nullptr;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string option = argv[i];
        if (option == "--terminal" || option == "--quiet" || option == "--stdin-reader" ||
            option == "--stdout-holder" || option == "--conversation-fails-after-answer" ||
            option == "--allocator-held-at-exit") {
            if (option == "--allocator-held-at-exit") {
                (void)std::atexit(hold_allocator_at_exit);
                --i;
                continue;
            }
            (option == "--terminal"        ? terminal
             : option == "--quiet"         ? script.quiet
             : option == "--stdin-reader"  ? stdin_reader
             : option == "--stdout-holder" ? stdout_holder
                                           : script.fails_after_answer) = true;
            --i; // takes no value
            continue;
        }
        if (option == "--user")
            user = argv[i + 1];
        else if (option == "--answer")
            script.answers.emplace_back(argv[i + 1]);
        else if (option == "--user-after-prompt")
            script.user_after_prompt = argv[i + 1];
        else if (option == "--call")
            call = argv[i + 1];
        else if (option == "--answered-file")
            script.answered_file = argv[i + 1];
        else if (option == "--load-in-thread")
            load_in_thread = argv[i + 1];
        else if (option == "--interrupt-handler")
            interrupt_handler = argv[i + 1];
        else if (option == "--cancel-after-answer")
            cancel_after_ms = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--stdout-backlog")
            stdout_backlog = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--slow-exit-handler") {
            slow_exit_handler_ms = std::strtol(argv[i + 1], nullptr, 10);
            (void)std::atexit(slow_exit_handler);
        } else if (option == "--fail-alloc")
            fail_alloc = std::strtol(argv[i + 1], nullptr, 10);
        else if (option == "--load-global") {
            if (dlopen(argv[i + 1], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
                (void)std::fprintf(stderr, "tervan_host: %s\n", dlerror());
                return 64;
            }
        }
#ifdef TERVAN_HOST_DEFINES_PROG_NAME
        else if (option == "--prog-name")
            prog_name = argv[i + 1];
#endif
        else {
            (void)std::fprintf(stderr, "tervan_host: unknown option %s\n", option.c_str());
            return 64;
        }
    }
    if (argc - i != 2) {
        (void)std::fprintf(stderr, "usage: tervan_host [options] CONFDIR SERVICE\n");
        return 64;
    }

    AllocProbe probe;
    const bool probing = fail_alloc >= 0;
    if (probing) {
        if (!probe.load()) {
            (void)std::fprintf(stderr, "tervan_host: --fail-alloc needs the allocation probe\n");
            return 64;
        }
        // The name service reads its files on the first lookup and keeps them:
        // do that now, so that it is not counted as the call's.
        (void)getpwnam("root");
        (void)getgrnam("root");
        char host_name[256];
        (void)gethostname(host_name, sizeof host_name);
        std::printf("probe: on\n"); // and standard output its buffer
        (void)std::fflush(stdout);
        // The first load of a module leaves the dynamic linker's caches
        // behind, whatever the module: load the service's modules once.
        const pam_conv silent{scripted_conversation, &script};
        pam_handle_t *warm = nullptr;
        if (pam_start_confdir(argv[i + 1], user, &silent, argv[i], &warm) == PAM_SUCCESS)
            pam_end(warm, PAM_SUCCESS);
    }
    const long in_use_before = probing ? probe.in_use() : 0;

    const pam_conv conversation =
        terminal ? pam_conv{misc_conv, nullptr} : pam_conv{scripted_conversation, &script};
    pam_handle_t *pamh = nullptr;
    int status = pam_start_confdir(argv[i + 1], user, &conversation, argv[i], &pamh);
    if (status != PAM_SUCCESS) {
        (void)std::fprintf(stderr, "tervan_host: pam_start_confdir: %d\n", status);
        return 65;
    }
    script.pamh = pamh;
    if (stdin_reader)
        start_stdin_reader();
    if (stdout_holder)
        start_stdout_holder();
    if (stdout_backlog > 0)
        leave_stdout_backlog(stdout_backlog);
    const long in_use_at_call = probing ? probe.in_use() : 0;
    if (probing) {
        ending_probe = &probe;
        (void)std::atexit(print_allocations_at_exit);
        probe.arm(fail_alloc);
    }
    if (cancel_after_ms >= 0) {
        // The call in a thread of its own, cancelled this long after the
        // first answer, as a host with a watchdog or a UI thread may do.
        struct Work {
            pam_handle_t *pamh;
            const std::string *call;
        } work{pamh, &call};
        pthread_t worker{};
        pthread_create(
            &worker, nullptr,
            [](void *data) -> void * {
                auto *w = static_cast<Work *>(data);
                (void)run_call(w->pamh, *w->call);
                return nullptr;
            },
            &work);
        while (!script.answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after_ms));
        pthread_cancel(worker);
        pthread_join(worker, nullptr);
        std::printf("cancelled: 1\n");
        (void)std::fflush(stdout);
        return 0;
    }
    if (interrupt_handler != nullptr && std::strcmp(interrupt_handler, "default") != 0 &&
        std::strcmp(interrupt_handler, "exit") != 0 &&
        std::strcmp(interrupt_handler, "jump") != 0) {
        (void)std::fprintf(stderr, "tervan_host: --interrupt-handler default|exit|jump\n");
        return 64;
    }
    if (load_in_thread != nullptr) {
        // The name service loads its own libraries at its first lookup:
        // that wait is the C library's, before the module's, so it is done.
        (void)getpwnam("root");
        (void)getgrnam("root");
        std::thread([load_in_thread] {
            if (dlopen(load_in_thread, RTLD_NOW) == nullptr)
                (void)std::fprintf(stderr, "tervan_host: %s\n", dlerror());
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sigset_t mask_before;
    (void)pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
    const auto start = std::chrono::steady_clock::now();
    status = interrupt_handler != nullptr
                 ? run_call_handling_interrupts(pamh, call, interrupt_handler)
                 : run_call(pamh, call);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (probing) {
        probe.disarm();
        ending_probe = nullptr;
    }
    // Whether the call left the thread cancellable, as it found it.
    int cancel_state = PTHREAD_CANCEL_ENABLE;
    (void)pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &cancel_state);
    // And the thread's signal mask as it found it.
    sigset_t mask_after;
    (void)pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    bool mask_kept = true;
    for (int signal = 1; signal < NSIG; ++signal)
        mask_kept =
            mask_kept && sigismember(&mask_before, signal) == sigismember(&mask_after, signal);
    if (!script.quiet)
        std::printf("cancel_enabled: %d\nsignal_mask_kept: %d\n",
                    cancel_state == PTHREAD_CANCEL_ENABLE ? 1 : 0, mask_kept ? 1 : 0);
    if (!script.quiet)
        std::printf("result: %d\nelapsed_ms: %lld\n", status,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // The result is out before anything at exit can lose it (a sanitizer's
    // leak check that cannot trace an undumpable setgid process ends it
    // without flushing).
    (void)std::fflush(stdout);
    pam_end(pamh, status);
    if (probing)
        std::printf("allocations: %ld\nalloc_failed: %d\nheap_peak: %ld\nheap_leaked: %ld\n",
                    probe.allocations(), probe.fired(), probe.peak() - in_use_at_call,
                    probe.in_use() - in_use_before);
    return 0;
}
