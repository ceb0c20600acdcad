/*
 * Edits a table through a temporary copy beside it: the editor changes the copy, the result is
 * checked, and an accepted text replaces the table by one rename. The directory stays locked from
 * before the copy is made until edit_table returns. A signal only sets a flag that is tested
 * between steps, so an interrupted edit still returns normally and the destructors remove the
 * copies and restore the handlers. The status is 0 for an installed or unchanged table, 1 for an
 * edit given up, and 2 for a failure.
 */
#include "edit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "file_descriptor.h"
#include "table_check.h"

namespace tervanauth::admin
{
namespace
{

// The signal that interrupted the edit, if any: the only state a signal
// handler may leave for the tool.
volatile std::sig_atomic_t interrupted =
    0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// A handler may do little beyond storing to a volatile sig_atomic_t, so all reporting and cleaning
// up is left to the code that reads the flag.
extern "C" void note_interrupt(int signal)
{
    interrupted = signal;
}

// Catches SIGINT, SIGHUP and SIGTERM for as long as it lives, so that an
// interrupt ends the edit cleanly instead of leaving a copy behind.
class InterruptGuard
{
  public:
    InterruptGuard()
    {
        // The empty braces zero sa_flags too, so SA_RESTART is off: a signal makes a blocking
        // waitpid or terminal read fail with EINTR, which lets the prompt end at once.
        struct sigaction action {
        };
        action.sa_handler = note_interrupt;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &action, &previous_[i]);
    }
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;
    ~InterruptGuard()
    {
        // The earlier actions come back, not the defaults: a SIGHUP that nohup had set to ignored
        // is ignored again.
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
    }

  private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGHUP, SIGTERM};
    // previous_[i] belongs to kSignals[i].
    std::array<struct sigaction, 3> previous_{};
};

// The copy being edited, removed unless it was installed.
class EditCopy
{
  public:
    // The copy lies in the table's directory because rename cannot cross file systems. For
    // /etc/a.tab the template is /etc/.a.tab.edit.XXXXXX; mkostemp overwrites the X's in place, so
    // path_ must be declared before fd_.
    explicit EditCopy(const std::filesystem::path &table)
        : path_(
              (table.parent_path() / ("." + table.filename().string() + ".edit.XXXXXX")).string()),
          fd_(::mkostemp(path_.data(), O_CLOEXEC))
    {
        // With the name emptied, the destructor does not unlink a file this object never made.
        if (!fd_)
            path_.clear();
    }
    EditCopy(const EditCopy &) = delete;
    EditCopy &operator=(const EditCopy &) = delete;
    ~EditCopy()
    {
        if (!installed_ && !path_.empty())
            ::unlink(path_.c_str());
    }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    const std::string &path() const { return path_; }
    int fd() const { return fd_.get(); }
    // To be called once the rename has succeeded: the temporary name is then gone, and the
    // destructor must not unlink whatever takes it later.
    void installed() { installed_ = true; }

  private:
    std::string path_;
    FileDescriptor fd_;
    bool installed_ = false;
};

// Opens by path on each call, so it sees a file the editor renamed over the one it was given.
std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_whole(int fd, const std::string &text)
{
    // Without the truncation, a shorter text would leave the tail of the old one behind.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    for (std::size_t written = 0; written < text.size();) {
        // A write may take only part: if 6 of 10 bytes go out, the next round starts at offset 6
        // with 4 left.
        const ssize_t got = ::write(fd, text.data() + written, text.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        written += static_cast<std::size_t>(got);
    }
    return true;
}

// The editor command, as sudo chooses it, split at spaces.
std::vector<std::string> editor_command()
{
    for (const char *variable : {"SUDO_EDITOR", "VISUAL", "EDITOR"}) {
        const char *value = std::getenv(variable); // NOLINT(concurrency-mt-unsafe)
        if (value != nullptr && *value != '\0') {
            // The first variable that holds a word wins. Splitting knows no shell quoting, and a
            // value of spaces alone falls through to the next variable.
            std::vector<std::string> words;
            std::istringstream in(value);
            for (std::string word; in >> word;)
                words.push_back(word);
            if (!words.empty())
                return words;
        }
    }
    return {::access("/usr/bin/editor", X_OK) == 0 ? "/usr/bin/editor" : "vi"};
}

// Runs the editor on `path`; its exit status, or -1 when it could not run or
// was killed.
int run_editor(const std::string &path)
{
    auto words = editor_command();
    // Added after the splitting, so a path with spaces stays one argument.
    words.push_back(path);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    // argv points into the strings of words, which must stay unchanged until the exec.
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        // Reached only if the exec failed. _Exit runs no destructors, which in the child would
        // unlink the parent's copy; the parent reports 127 as the editor's status.
        std::_Exit(127);
    }
    int status = 0;
    // A caught signal interrupts the wait but not the editor, so waiting resumes until the editor
    // has ended.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void print_findings(const std::string &table, const std::vector<Finding> &findings)
{
    for (const auto &finding : findings) {
        std::cout << table;
        if (finding.line != 0)
            std::cout << ":" << finding.line;
        std::cout << (finding.severity == Severity::Error ? ": error: " : ": warning: ")
                  << finding.message << "\n";
    }
}

enum class Choice { EditAgain, Exit, Install };

// visudo's question. The answer is read from the terminal when there is one.
Choice ask_what_now()
{
    FILE *terminal = std::fopen("/dev/tty", "r+");
    FILE *in = terminal != nullptr ? terminal : stdin;
    FILE *out = terminal != nullptr ? terminal : stdout;
    // Leaving the loop without a recognised answer, as at end of input, therefore saves nothing.
    Choice choice = Choice::Exit;
    for (;;) {
        (void)std::fputs("What now? (e)dit again, e(x)it without saving, (Q)uit and save anyway: ", out);
        (void)std::fflush(out);
        char answer[64];
        if (interrupted != 0 || std::fgets(answer, sizeof answer, in) == nullptr)
            break; // end of input or an interrupt: nothing is saved
        // Only the first character counts, and its case matters: "Q" installs, while "q" asks
        // again.
        if (answer[0] == 'e') {
            choice = Choice::EditAgain;
            break;
        }
        if (answer[0] == 'x') {
            break;
        }
        if (answer[0] == 'Q') {
            choice = Choice::Install;
            break;
        }
    }
    if (terminal != nullptr)
        (void)std::fclose(terminal);
    return choice;
}

int fail(const std::string &message)
{
    std::cerr << "tervanauth-check: " << message << "\n";
    return 2;
}

} // namespace

int edit_table(const std::string &table_name)
{
    // A bare name such as a.tab has no parent path; made absolute, it gives a directory to open,
    // lock and put the copies in.
    const std::filesystem::path table = std::filesystem::absolute(table_name);
    struct stat status {
    };
    // lstat does not follow links, so a symbolic link is refused below; the rename would replace
    // the link and not the table it points to.
    const bool exists = ::lstat(table.c_str(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode))
        return fail(table.string() + ": not a regular file: it cannot be a table");
    if (!exists && errno != ENOENT)
        return fail(table.string() + ": " + std::strerror(errno));

    // One editor per directory at a time. The module never takes this lock:
    // it reads whichever table the last rename installed.
    const FileDescriptor directory(
        ::open(table.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return fail(table.parent_path().string() + ": " + std::strerror(errno));
    // LOCK_NB refuses at once instead of waiting for the other edit. The lock lasts until the
    // descriptor closes on return, and O_CLOEXEC keeps the editor from holding it.
    if (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK
                        ? table.string() + " is being edited by another tervanauth-check"
                        : table.parent_path().string() + ": cannot lock: " + std::strerror(errno));

    // Declared before the copies, so it is destroyed after them: signals are still caught while
    // they are removed.
    const InterruptGuard guard;
    EditCopy copy(table);
    if (!copy)
        return fail(table.parent_path().string() + ": cannot make a copy: " + std::strerror(errno));
    const std::string original = exists ? read_whole(table) : std::string();
    if (!write_whole(copy.fd(), original))
        return fail(copy.path() + ": cannot write: " + std::strerror(errno));

    CheckOptions options;
    std::string text;
    for (;;) {
        const int edited = run_editor(copy.path());
        if (interrupted != 0) {
            std::cerr << "tervanauth-check: interrupted: " << table.string() << " unchanged\n";
            return 1;
        }
        if (edited != 0) {
            std::cerr << "tervanauth-check: the editor failed"
                      << (edited > 0 ? " (status " + std::to_string(edited) + ")" : "") << ": "
                      << table.string() << " unchanged\n";
            return 1;
        }
        text = read_whole(copy.path());
        // A new table has an empty original, so without the test of exists, saving an empty file
        // would count as unchanged and create nothing.
        if (exists && text == original) {
            std::cout << table.string() << " unchanged\n";
            return 0;
        }
        // Opened anew each round, as the path may lead to another file after the editor saves.
        const FileDescriptor edited_copy(::open(copy.path().c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<Finding> findings;
        try {
            findings = check_table_lines(edited_copy.get(), options);
        } catch (const TableReadError &failure) {
            return fail(copy.path() + ": " + failure.what());
        }
        print_findings(table.string(), findings);
        // Warnings are printed but do not hold up the install; only errors bring the question.
        const bool has_errors = std::any_of(findings.begin(), findings.end(), [](const auto &f) {
            return f.severity == Severity::Error;
        });
        if (has_errors) {
            const Choice choice = ask_what_now();
            if (choice == Choice::EditAgain)
                continue;
            // An interrupt outweighs an answer to install.
            if (choice == Choice::Exit || interrupted != 0) {
                std::cerr << "tervanauth-check: " << table.string() << " unchanged\n";
                return 1;
            }
        }
        break;
    }

    // Install from a fresh copy (an editor may have replaced the file it was
    // given): the old file's owner and mode (a new table root:root 0644), the
    // data on disk, then one rename, then the directory on disk.
    // Only root can give a file to root; anyone else keeps a new table.
    const uid_t owner = exists ? status.st_uid : ::geteuid() == 0 ? 0 : ::geteuid();
    const gid_t group = exists ? status.st_gid : ::geteuid() == 0 ? 0 : ::getegid();
    // The mask drops the file type bits: 0100640 becomes 0640.
    const mode_t mode = exists ? (status.st_mode & 07777) : 0644;
    EditCopy installing(table);
    const int fd = installing.fd();
    // The owner is set before the mode because chown may clear the setuid and setgid bits. The
    // fsync comes before the rename, so that a crash cannot leave the table's name on data not yet
    // written.
    if (!installing || !write_whole(fd, text) || ::fchown(fd, owner, group) != 0 ||
        ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return fail(table.parent_path().string() + ": cannot write the new table: " +
                    std::strerror(errno) + "; " + table.string() + " unchanged");
    // The last test of the flag: a signal after this point no longer stops the install.
    if (interrupted != 0) {
        std::cerr << "tervanauth-check: interrupted: " << table.string() << " unchanged\n";
        return 1;
    }
    if (::rename(installing.path().c_str(), table.c_str()) != 0)
        return fail(table.string() + ": cannot install: " + std::strerror(errno));
    // The table is in place from here on, so a failed sync of the directory does not change the
    // result.
    installing.installed();
    (void)::fsync(directory.get());
    std::cout << table.string() << (exists ? " installed\n" : " created\n");
    return 0;
}

} // namespace tervanauth::admin
