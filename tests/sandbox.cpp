/*
 * Gives each test a throwaway directory with its own PAM services, account files and tables, and
 * runs programs against it as child processes. A run goes from a HostCall to an argument list,
 * then to a spawned child with a prepared environment and redirected streams, and finally to a
 * HostRun parsed from what the child printed. Input and output pass through files with fixed names
 * in that directory, so two runs of one Sandbox must not overlap. Services and changed tables have
 * to be written before the run that reads them.
 */
#include "sandbox.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable itself.
extern char **environ;

namespace tervanauth::testing
{

namespace
{

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on spaces: the wrapper command given in TERVAN_TEST_WRAPPER.
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    // An unset variable arrives as null and gives an empty list, which means no wrapper. There is
    // no quoting, so one argument cannot contain a space.
    std::istringstream in(text != nullptr ? text : "");
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Tells which inherited variables are withheld from the child, so the tester's own login or
// wrappers do not colour the result. Names are matched with their '=' except PAM_WRAPPER, which as
// a bare prefix covers every variable that begins that way.
bool is_set_by_sandbox(const std::string &entry)
{
    for (const char *name :
         {"SSH_CLIENT=", "SSH_CONNECTION=", "TERVAN_LDAP_DEBUG=", "NSS_WRAPPER_PASSWD=",
          "NSS_WRAPPER_GROUP=", "LD_PRELOAD=", "PAM_WRAPPER"})
        if (entry.rfind(name, 0) == 0)
            return true;
    return false;
}

} // namespace

std::string module_path()
{
    return TERVAN_MODULE_PATH;
}

Sandbox::Sandbox()
{
    // mkdtemp writes the final name over the X's, so it needs a buffer it may change. It creates
    // the directory for its owner alone, which is why the permissions are widened afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tervanauth.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Tables are readable by every user, as a site keeps them: the tool,
    // which answers as the user would find them, then agrees with a host
    // that runs as root in the tests.
    std::filesystem::permissions(
        root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                   std::filesystem::perms::others_exec);
    std::filesystem::create_directory(root_ / "pam.d");
    std::filesystem::create_directory(root_ / "bin");
    // Copies, so a test can rewrite its tables or accounts without touching the fixtures.
    for (const char *fixture : {"passwd", "group", "local.tab", "remote.tab"})
        std::filesystem::copy_file(std::filesystem::path(TERVAN_FIXTURE_DIR) / fixture,
                                   root_ / fixture);
}

Sandbox::~Sandbox()
{
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path Sandbox::write(const std::string &name, const std::string &content) const
{
    const auto path = root_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string Sandbox::read(const std::string &name) const
{
    return read_file(root_ / name);
}

void Sandbox::service(const std::string &name, const std::vector<std::string> &lines) const
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    write("pam.d/" + name, text);
}

// Composes launcher, program name, arguments, the pam.d directory and the service name, in that
// order. The last two tell the host where its configuration is and which service to open.
HostRun Sandbox::run(const HostCall &call) const
{
    const std::filesystem::path host = call.exports_prog_name      ? TERVAN_NAMED_HOST_PATH
                                       : call.unexported_prog_name ? TERVAN_UNEXPORTED_HOST_PATH
                                                                   : TERVAN_HOST_PATH;
    // The host is started through a link of the program's name, so argv[0]
    // names it the same way with or without a wrapper such as valgrind.
    const auto link = root_ / "bin" / call.program;
    std::error_code ignored;
    // A run before this one may have left a link of the same name, and create_symlink refuses an
    // existing one. That there is nothing to remove is the usual case and is ignored.
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(host, link);

    std::vector<std::string> argv = call.launcher;
    argv.push_back(call.argv0.value_or(link.string()));
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    argv.push_back((root_ / "pam.d").string());
    argv.push_back(call.service);
    // With a launcher in front, this entry is the program the launcher has to find and start, so
    // it cannot also be an arbitrary name.
    if (call.argv0 && !call.launcher.empty())
        throw std::runtime_error("argv[0] cannot be chosen through a launcher");
    return run_command(argv, call.env, call.preload, call.argv0 ? link.string() : "", call.input,
                       call.standard_output, call.working_directory);
}

HostRun Sandbox::run_command(const std::vector<std::string> &command,
                             const std::map<std::string, std::string> &extra_env,
                             const std::vector<std::string> &extra_preload,
                             const std::string &executable, const std::string &input,
                             StandardOutput standard_output,
                             const std::string &working_directory) const
{
    // The wrapper's words go in front of the command, so the wrapper becomes the program that is
    // started.
    std::vector<std::string> argv = words(std::getenv("TERVAN_TEST_WRAPPER"));
    if (!executable.empty() && !argv.empty())
        throw std::runtime_error("argv[0] cannot be chosen under a wrapper");
    argv.insert(argv.end(), command.begin(), command.end());

    std::vector<std::string> env;
    std::string preload;
    for (const auto &library : extra_preload)
        preload += library + " ";
    if (nss_wrapper_)
        preload += "libnss_wrapper.so";
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // 11 is the length of "LD_PRELOAD=". The inherited value is merged here, and the entry
        // itself is then dropped by the test below, so the child gets one combined LD_PRELOAD.
        if (text.rfind("LD_PRELOAD=", 0) == 0)
            preload = text.substr(11) + " " + preload; // a sanitizer runtime stays first
        if (!is_set_by_sandbox(text))
            env.push_back(text);
    }
    if (!preload.empty())
        env.push_back("LD_PRELOAD=" + preload);
    if (nss_wrapper_) {
        env.push_back("NSS_WRAPPER_PASSWD=" + (root_ / "passwd").string());
        env.push_back("NSS_WRAPPER_GROUP=" + (root_ / "group").string());
    }
    for (const auto &[name, value] : extra_env)
        env.push_back(name + "=" + value);

    const auto out_path = root_ / "host.out";
    const auto err_path = root_ / "host.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto in_path = write("host.in", input);
    // Standard input is a file even when it is empty, so a child that reads meets end of file
    // instead of waiting on the tester's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    if (!working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    int pipe_ends[2] = {-1, -1};
    if (standard_output != StandardOutput::File) {
        // A broken pipe: the reading end is closed before the host starts,
        // so every write to standard output meets EPIPE. An undrained one: the
        // reading end stays open and unread, so writes past 4 KiB wait.
        if (pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        if (standard_output == StandardOutput::BrokenPipe) {
            ::close(pipe_ends[0]);
            // Marks the end as closed, so it is not closed again after the run.
            pipe_ends[0] = -1;
        } else if (fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096) < 0) {
            throw std::runtime_error("F_SETPIPE_SZ failed");
        }
        // Both pipe ends are close-on-exec, but the copy made as descriptor 1 is not, so the child
        // keeps just that one.
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    std::vector<char *> argv_pointers;
    // These pointers lead into the strings of argv and env, so neither vector may change before
    // the spawn.
    for (auto &arg : argv)
        argv_pointers.push_back(arg.data());
    argv_pointers.push_back(nullptr);
    std::vector<char *> env_pointers;
    for (auto &entry : env)
        env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno. `executable` is given only
    // when argv[0] is to differ from the file that is run.
    const int spawned =
        posix_spawnp(&pid, executable.empty() ? argv_pointers[0] : executable.c_str(), &actions,
                     nullptr, argv_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_ends[1] >= 0)
        ::close(pipe_ends[1]);
    if (spawned != 0)
        throw std::runtime_error(std::string("cannot start the host: ") + std::strerror(spawned));

    HostRun run;
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
    for (;;) {
        // Polls instead of blocking, so that the deadline can be checked about every 5 ms.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            // After SIGKILL a blocking wait is enough; it collects the child so that no zombie
            // stays behind.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            run.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, the timeout's included, is reported as -1.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (pipe_ends[0] >= 0)
        ::close(pipe_ends[0]); // held unread until the host has ended
    run.out = standard_output != StandardOutput::File ? std::string() : read_file(out_path);
    run.err = read_file(err_path);
    std::istringstream err_lines(run.err);
    for (std::string line; std::getline(err_lines, line);) {
        long long slept = 0;
        long long at = 0;
        // Both numbers must be present, which keeps the two lists the same length: entry i of each
        // belongs to the same sleep.
        if (std::sscanf(line.c_str(), "nanosleep: %lld stdout_at: %lld", &slept, &at) == 2) {
            run.sleeps_ns.push_back(slept);
            run.stdout_at_sleep.push_back(at);
        }
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // "conv[1]:hello" becomes "1:hello". The result and elapsed_ms lines would also fit the
        // general "name: number" form at the end, so they are tested first and reach their own
        // fields.
        if (line.rfind("conv[", 0) == 0)
            run.conversation.push_back(line.substr(5, 1) + ":" + line.substr(line.find(':') + 1));
        else if (line.rfind("result: ", 0) == 0)
            run.result = std::stoi(line.substr(8));
        else if (line.rfind("elapsed_ms: ", 0) == 0)
            run.elapsed_ms = std::stol(line.substr(12));
        else if (const auto colon = line.find(": ");
                 colon != std::string::npos &&
                 line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == colon &&
                 line.find_first_not_of("-0123456789", colon + 2) == std::string::npos)
            run.figures[line.substr(0, colon)] = std::stol(line.substr(colon + 2));
    }
    return run;
}

std::map<std::string, int> lookups_counted(const HostRun &run)
{
    std::map<std::string, int> counts;
    const auto at = run.err.find("lookups:");
    if (at == std::string::npos)
        return counts;
    std::istringstream words(run.err.substr(at + std::string_view("lookups:").size()));
    std::string name;
    int count = 0;
    // "lookups: passwd 2 group 1" gives passwd 2 and group 1. Reading stops at the first pair
    // whose second word is not a number, and a repeated name keeps its last count.
    while (words >> name >> count)
        counts[name] = count;
    return counts;
}

} // namespace tervanauth::testing
