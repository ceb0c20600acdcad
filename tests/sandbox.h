// A private world for running the test host through the real libpam: a temp
// directory with the fixtures (passwd and group files for nss_wrapper, the
// tables local.tab and remote.tab), a service directory, and links that give
// the host the program names the tests need.
#ifndef TERVANAUTH_TESTS_SANDBOX_H
#define TERVANAUTH_TESTS_SANDBOX_H

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tervanauth::testing
{

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// What one run of the host (or another program) printed and how it ended.
struct HostRun {
    int exit_status = -1; // -1 when the host died by a signal
    std::string out;
    std::string err;
    std::vector<std::string> conversation; // "STYLE: TEXT" per message, newlines as \n
    int result = -1;                       // the PAM call's result, -1 if none printed
    long elapsed_ms = -1;
    std::map<std::string, long> figures; // other "name: number" lines
    bool timed_out = false;              // killed after kRunTimeout
    // With the sleep probe preloaded: each pause asked for, in nanoseconds,
    // and how many bytes standard output held when it began.
    std::vector<long long> sleeps_ns;
    std::vector<long long> stdout_at_sleep;
};

// A run that takes longer is killed, so that a hang fails its test.
inline constexpr int kRunTimeoutSeconds = 60;

enum class StandardOutput {
    File,         // a file, read after the run
    BrokenPipe,   // a pipe nobody reads, closed before the host starts
    UndrainedPipe // a 4 KiB pipe held open but never read while the host runs
};

struct HostCall {
    std::string program = "monitor";   // the host runs under this file name
    std::optional<std::string> argv0;  // what argv[0] says instead, if set
    bool exports_prog_name = false;    // run the host that defines and exports prog_name
    bool unexported_prog_name = false; // run the host that defines it without exporting it
    std::vector<std::string> args;     // host options before CONFDIR SERVICE
    std::map<std::string, std::string> env;
    std::vector<std::string> preload; // libraries preloaded before nss_wrapper
    std::string input;                // the host's standard input
    std::string service = "tervan";
    StandardOutput standard_output = StandardOutput::File;
    std::string working_directory; // the host's, when set
    // A command that runs the host (its arguments, then the host's command
    // line), such as one that gives it a terminal; argv0 is then not chosen.
    std::vector<std::string> launcher;
};

class Sandbox
{
  public:
    Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;
    ~Sandbox();

    const std::filesystem::path &root() const { return root_; }
    std::string read(const std::string &name) const;
    std::filesystem::path write(const std::string &name, const std::string &content) const;
    // Writes service `name` into the service directory, one line per entry.
    void service(const std::string &name, const std::vector<std::string> &lines) const;

    // Users and groups from the system's name services instead of nss_wrapper.
    void use_system_databases() { nss_wrapper_ = false; }

    HostRun run(const HostCall &call) const;
    // Runs any program in the sandbox's world (nss_wrapper users and groups).
    HostRun run_command(const std::vector<std::string> &argv,
                        const std::map<std::string, std::string> &env = {},
                        const std::vector<std::string> &preload = {},
                        const std::string &executable = {}, const std::string &input = {},
                        StandardOutput standard_output = StandardOutput::File,
                        const std::string &working_directory = {}) const;

  private:
    std::filesystem::path root_;
    bool nss_wrapper_ = true;
};

// The module's path, for service lines.
std::string module_path();

// The lookups a run with the counting preload (lookup_counter.c) reported on
// standard error, by function name; empty when it reported none.
std::map<std::string, int> lookups_counted(const HostRun &run);

} // namespace tervanauth::testing

#endif
