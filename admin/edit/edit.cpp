#include "edit/edit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "file_descriptor.h"
#include "io/quoting.h"
#include "io/tool_output.h"
#include "review/access_diff.h"
#include "review/listing.h"
#include "review/rule_diff.h"
#include "system/read_file.h"
#include "system/safe_path.h"
#include "table/table_check.h"

namespace tervanauth::admin
{
namespace
{

// A table larger than this is no table an editor should be handed.
constexpr std::size_t kLargestTable = std::size_t{256} * 1024 * 1024;

// The signal that interrupted the edit, if any: the only state a signal
// handler may leave for the tool.
volatile std::sig_atomic_t interrupted =
    0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void note_interrupt(int signal)
{
    interrupted = signal;
}

// Gives `signals` the handler `handler` for as long as it lives, and then
// what they had before.
template <std::size_t N> class SignalsHandled
{
  public:
    SignalsHandled(const std::array<int, N> &signals, void (*handler)(int)) : signals_(signals)
    {
        struct sigaction action {
        };
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < N; ++i)
            sigaction(signals_[i], &action, &previous_[i]);
    }
    SignalsHandled(const SignalsHandled &) = delete;
    SignalsHandled &operator=(const SignalsHandled &) = delete;
    ~SignalsHandled()
    {
        for (std::size_t i = 0; i < N; ++i)
            sigaction(signals_[i], &previous_[i], nullptr);
    }

  private:
    std::array<int, N> signals_;
    std::array<struct sigaction, N> previous_{};
};

// An interrupt ends the edit cleanly instead of leaving a copy behind.
constexpr std::array<int, 4> kInterrupts = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
// While the editor runs, SIGINT and SIGQUIT belong to it, as system(3) has
// it: a Ctrl-C typed in a line editor must not end the edit around it. The
// editor's exit status decides.
constexpr std::array<int, 2> kKeyboardSignals = {SIGINT, SIGQUIT};

// A new file in the table's directory, made with O_EXCL (no link can be
// planted in its place), readable by its owner only, removed unless it was
// installed.
class TempFile
{
  public:
    explicit TempFile(const std::filesystem::path &table)
        : path_(
              (table.parent_path() / ("." + table.filename().string() + ".edit.XXXXXX")).string()),
          fd_(::mkostemp(path_.data(), O_CLOEXEC))
    {
        if (!fd_)
            path_.clear();
        else if (::fstat(fd_.get(), &identity_) != 0)
            identity_ = {};
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (!kept_ && !path_.empty())
            ::unlink(path_.c_str());
    }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    const std::string &path() const { return path_; }
    int fd() const { return fd_.get(); }
    bool is(const struct stat &other) const
    {
        return other.st_dev == identity_.st_dev && other.st_ino == identity_.st_ino;
    }
    // The file stays when its owner goes: installed, or kept for the user.
    void keep() { kept_ = true; }

  private:
    std::string path_;
    FileDescriptor fd_;
    struct stat identity_ {
    };
    bool kept_ = false;
};

bool write_whole(int fd, const std::string &text)
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    for (std::size_t written = 0; written < text.size();) {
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
        const char *value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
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
    words.push_back(path);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const SignalsHandled keyboard(kKeyboardSignals, SIG_IGN);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The editor gets the signals' ordinary meaning back.
        (void)std::signal(SIGINT, SIG_DFL);
        (void)std::signal(SIGQUIT, SIG_DFL);
        (void)std::signal(SIGHUP, SIG_DFL);
        (void)std::signal(SIGTERM, SIG_DFL);
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void print_findings(const std::string &shown, const std::vector<Finding> &findings)
{
    for (const auto &finding : findings)
        std::cout << finding_line(shown, finding) << "\n";
}

// Asks `question` on the terminal when there is one, else on standard input
// and output; the first character of the answer, or 0 at the end of input or
// on an interrupt.
char ask(const char *question)
{
    FILE *terminal = std::fopen("/dev/tty", "r+");
    FILE *in = terminal != nullptr ? terminal : stdin;
    FILE *out = terminal != nullptr ? terminal : stdout;
    (void)std::fputs(question, out);
    (void)std::fflush(out);
    char answer[64];
    const bool answered = interrupted == 0 && std::fgets(answer, sizeof answer, in) != nullptr;
    if (terminal != nullptr)
        (void)std::fclose(terminal);
    return answered && interrupted == 0 ? answer[0] : '\0';
}

enum class Choice { EditAgain, Exit, Install };

// visudo's question, asked until it gets one of its answers.
Choice ask_what_now()
{
    for (;;) {
        switch (ask("What now? (e)dit again, e(x)it without saving, (Q)uit and save anyway: ")) {
        case 'e':
            return Choice::EditAgain;
        case 'Q':
            return Choice::Install;
        case 'x':
        case '\0': // end of input or an interrupt: nothing is saved
            return Choice::Exit;
        default:
            break;
        }
    }
}

int unchanged(const std::filesystem::path &table, const std::string &why)
{
    std::cerr << "tervanauth-check: " << why << ": " << table.string() << " unchanged\n";
    return 1;
}

// The directory for the tool's locks: root's own (0700), never a directory
// others can reach, so that no one else can hold or plant a lock.
FileDescriptor lock_directory(std::string &error)
{
    const uid_t self = ::geteuid();
    std::string path = "/run/tervanauth-check";
    if (self != 0) {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        path = runtime != nullptr && runtime[0] == '/'
                   ? std::string(runtime) + "/tervanauth-check"
                   : "/tmp/tervanauth-check-" + std::to_string(self);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    FileDescriptor directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {
    };
    if (!directory || ::fstat(directory.get(), &status) != 0) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    if (status.st_uid != self || (status.st_mode & 077) != 0) {
        error = path + " is not the tool's own (owner uid " + std::to_string(status.st_uid) +
                ", mode " + mode_text(status.st_mode) + ")";
        return {};
    }
    return directory;
}

// One editor per table directory at a time, through a lock file of the
// tool's own. The module never takes it: it reads whichever table the last
// rename installed.
FileDescriptor lock_for(const struct stat &directory_status, std::string &error)
{
    const FileDescriptor locks = lock_directory(error);
    if (!locks)
        return {};
    const std::string name = "edit-" + std::to_string(directory_status.st_dev) + "-" +
                             std::to_string(directory_status.st_ino) + ".lock";
    FileDescriptor lock(
        ::openat(locks.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat status {
    };
    if (!lock || ::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        error = "cannot open the lock " + name + ": " + std::strerror(errno);
        return {};
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another tervanauth-check is editing a table there"
                                     : std::string("cannot lock: ") + std::strerror(errno);
        return {};
    }
    return lock;
}

// Reads back what the editor left at the copy's path, never through a link:
// the copy itself, or a new regular file of ours that the editor renamed over
// it, as some editors save.
std::optional<std::string> read_back(const TempFile &copy, std::string &why)
{
    const FileDescriptor now(
        ::open(copy.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {
    };
    if (!now || ::fstat(now.get(), &status) != 0) {
        why = errno == ENOENT  ? "the editor removed the copy"
              : errno == ELOOP ? "the copy was replaced by a symbolic link"
                               : std::string("cannot open the copy: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!copy.is(status) &&
        (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)) {
        why = "the copy was replaced by a file that is not the tool's own";
        return std::nullopt;
    }
    return read_whole(copy.is(status) ? copy.fd() : now.get(), kLargestTable);
}

// The edited text checked exactly as it will be installed.
std::vector<Finding> findings_for(const std::string &text)
{
    const FileDescriptor memory(::memfd_create("edited table", MFD_CLOEXEC));
    if (!memory || !write_whole(memory.get(), text) || ::lseek(memory.get(), 0, SEEK_SET) != 0)
        throw TableReadError(errno);
    return check_table_lines(memory.get(), CheckOptions{});
}

// An installed table is root's, and writable by no one else; its read bits
// are kept (a table only setuid hosts read may be 0600), with a word when
// others cannot read it.
struct InstallAs {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

InstallAs install_as(bool exists, const struct stat &old, const std::string &table)
{
    const bool root = ::geteuid() == 0;
    InstallAs as{root ? 0 : ::geteuid(), root ? 0 : ::getegid(), 0644};
    if (exists) {
        as.group = root && old.st_uid == 0 ? old.st_gid : as.group;
        as.mode = old.st_mode & 0755 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
        if (old.st_uid != as.owner)
            std::cout << table << ": owner changed from uid " << old.st_uid << " to "
                      << (as.owner == 0 ? std::string("root") : "uid " + std::to_string(as.owner))
                      << ": whoever owns a table can grant themselves access\n";
        if ((old.st_mode & 07777) != as.mode)
            std::cout << table << ": mode changed from " << mode_text(old.st_mode) << " to "
                      << mode_text(as.mode) << ": no one but the owner may write a table\n";
    }
    if ((as.mode & S_IROTH) == 0)
        std::cout << table << ": warning: not readable by others (mode " << mode_text(as.mode)
                  << "): in an ordinary host the module refuses every user who cannot read it\n";
    return as;
}

// The table as found before the edit, held for its length: the directory
// open and locked, the table's status and text as they were read.
struct EditSession {
    std::filesystem::path table;
    std::string shown;
    bool exists = false;
    struct stat status {
    };
    std::optional<FileDescriptor> directory;
    std::optional<FileDescriptor> lock;
    std::string original;
};

// visudo's first step: the table checked for what an edit could not keep
// (a link, another kind of file, hard links), its directory for who else
// could change it, then the directory locked and the table read. Refused
// before the editor starts; the exit status when it is.
std::optional<int> open_for_editing(EditSession &session)
{
    const std::filesystem::path &table = session.table;
    const std::string &shown = session.shown;
    session.exists = ::lstat(table.c_str(), &session.status) == 0;
    const struct stat &status = session.status;
    if (!session.exists && errno != ENOENT)
        return fail(shown + ": " + std::strerror(errno));
    if (session.exists && S_ISLNK(status.st_mode)) {
        std::error_code ignored;
        return fail(shown + " is a symbolic link (to " +
                    quoted_path(std::filesystem::read_symlink(table, ignored).string()) +
                    "): edit the table it names by its own path");
    }
    if (session.exists && !S_ISREG(status.st_mode))
        return fail(shown + ": not a regular file: it cannot be a table");
    if (session.exists && status.st_nlink > 1)
        return fail(shown + " has " + std::to_string(status.st_nlink) +
                    " hard links: an edit installs a new file and would part them; remove the "
                    "other links first");

    // In a directory someone else can change, they could swap the copy or the
    // table under the tool.
    if (const auto problem = unsafe_directory(table.string(), ::geteuid()))
        return fail("refusing to edit " + shown + ": " + problem->message);
    // A directory reached through a symbolic link (the links on the way were
    // judged above) is used by its own path from here on: the lock, the
    // copies and the rename all happen in the one directory.
    std::error_code unresolved;
    const auto directory_path = std::filesystem::canonical(table.parent_path(), unresolved);
    if (unresolved)
        return fail(quoted_path(table.parent_path().string()) + ": " + unresolved.message());
    session.table = directory_path / table.filename();

    const FileDescriptor &directory = session.directory.emplace(
        ::open(table.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat directory_status {
    };
    if (!directory || ::fstat(directory.get(), &directory_status) != 0)
        return fail(quoted_path(table.parent_path().string()) + ": " + std::strerror(errno));
    std::string lock_error;
    if (!session.lock.emplace(lock_for(directory_status, lock_error)))
        return fail(shown + ": " + lock_error);

    if (session.exists) {
        const FileDescriptor current(
            ::open(table.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat now {
        };
        if (!current || ::fstat(current.get(), &now) != 0)
            return fail(shown + ": cannot read: " + std::strerror(errno));
        if (now.st_dev != status.st_dev || now.st_ino != status.st_ino)
            return fail(shown + " changed while it was opened");
        try {
            session.original = read_whole(current.get(), kLargestTable);
        } catch (const TableReadError &failure) {
            return fail(shown + ": " + failure.what() + ": nothing is edited");
        } catch (const FileTooLong &) {
            return fail(shown + ": larger than " + std::to_string(kLargestTable) + " bytes");
        }
    }
    return std::nullopt;
}

// visudo's loop: the editor on the copy, the copy read back and checked, and
// on errors its question, until the edit is to be installed (the text in
// `text`) or not (the exit status).
std::optional<int> edit_until_settled(const EditSession &session, const TempFile &copy,
                                      std::string &text)
{
    const std::filesystem::path &table = session.table;
    const std::string &shown = session.shown;
    for (;;) {
        const int edited = run_editor(copy.path());
        if (interrupted != 0)
            return unchanged(table, "interrupted");
        if (edited != 0)
            return unchanged(table, "the editor failed" +
                                        (edited > 0 ? " (status " + std::to_string(edited) + ")"
                                                    : std::string()));
        std::string why;
        std::optional<std::string> back;
        try {
            back = read_back(copy, why);
        } catch (const TableReadError &failure) {
            return fail(quoted_path(copy.path()) + ": " + failure.what() + ": " + shown +
                        " unchanged");
        } catch (const FileTooLong &) {
            return fail(quoted_path(copy.path()) + ": larger than " +
                        std::to_string(kLargestTable) + " bytes: " + shown + " unchanged");
        }
        if (!back)
            return unchanged(table, why);
        text = std::move(*back);
        if (session.exists && text == session.original) {
            std::cout << shown << " unchanged\n";
            return 0;
        }
        if (text.empty()) {
            const char answer =
                ask("The edited table is empty: every program would be refused. Install it? "
                    "[y/N] ");
            if (answer != 'y' && answer != 'Y')
                return unchanged(table, "an empty table was not installed");
            return std::nullopt;
        }
        std::vector<Finding> findings;
        try {
            findings = findings_for(text);
        } catch (const TableReadError &failure) {
            return fail(std::string("cannot check the edit: ") + failure.what());
        }
        print_findings(shown, findings);
        const bool has_errors = std::any_of(findings.begin(), findings.end(), [](const auto &f) {
            return f.severity == Severity::Error;
        });
        if (!has_errors)
            return std::nullopt;
        const Choice choice = ask_what_now();
        if (choice == Choice::Exit || interrupted != 0)
            return unchanged(table, "not saved");
        if (choice == Choice::Install)
            return std::nullopt;
    }
}

// Whether the table is still the file the edit began from (device, inode,
// size, modification time), or still absent when it was.
bool still_as_read(const EditSession &session)
{
    struct stat now {
    };
    const bool present = ::lstat(session.table.c_str(), &now) == 0;
    if (!session.exists)
        return !present;
    const struct stat &then = session.status;
    return present && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
           now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Whose access the edit changes, before it lands: the count, and the first
// kShownChanges lines of what --diff would print. `edited` is the file about
// to be installed, with the table's owner and mode: who can read it counts.
// Whether every user's access was told: an edit whose effect is not known
// is installed only when the one who edits says so.
constexpr std::size_t kShownChanges = 20;

bool summarize_changes(const EditSession &session, const TempFile &edited,
                       const Population &population)
{
    try {
        std::optional<TempFile> empty;
        std::string old_table = session.table.string();
        if (!session.exists) {
            empty.emplace(session.table);
            old_table = empty->path();
        }
        // The rules first, for every member of each group; then the users
        // the name service knows.
        NameCache names;
        const std::vector<RuleChange> rules = rule_changes(old_table, edited.path(), names);
        if (rules.empty()) {
            std::cout << "no rule changes for any group\n";
        } else {
            std::cout << rule_changes_summary(rules) << ", for every member of the groups:\n";
            for (std::size_t i = 0; i < rules.size() && i < kShownChanges; ++i)
                std::cout << "  " << rule_change_line(rules[i]) << "\n";
            if (rules.size() > kShownChanges)
                std::cout << "  ... and " << rules.size() - kShownChanges
                          << " more (tervanauth-check --diff OLD NEW shows them all)\n";
        }
        const auto users = review_population(population, names);
        std::vector<std::string> shown;
        const ChangeCount count =
            each_access_change(old_table, edited.path(), users, names, [&](const Change &change) {
                if (shown.size() < kShownChanges)
                    shown.push_back(change_line(change));
            });
        if (count.changes == 0 && rules.empty()) {
            std::cout << "no one's access changes (" << users_text(users.size()) << ")\n";
        } else if (count.changes == 0) {
            std::cout << "no verdict changes for the " << users_text(users.size())
                      << " the name service knows\n";
        } else {
            std::cout << changes_summary(count, users.size()) << ":\n";
            for (const auto &change : shown)
                std::cout << "  " << change << "\n";
            if (count.changes > kShownChanges)
                std::cout << "  ... and " << count.changes - kShownChanges
                          << " more (tervanauth-check --diff OLD NEW shows them all)\n";
        }
        // A table being created has no readers yet: its stand-in is only
        // the empty table the module refuses by, whoever reads it.
        if (session.exists && count.old_unreadable > 0)
            std::cout << users_text(count.old_unreadable) << " cannot read " << session.shown
                      << ": the module refuses them by either table\n";
        const std::size_t not_known =
            (session.exists ? count.old_not_known : 0) + count.new_not_known;
        if (not_known == 0)
            return true;
        std::cout << "whether " << users_text(not_known)
                  << " can read the table cannot be told without root, so their access "
                     "changes are not known\n";
    } catch (const std::exception &failure) {
        std::cout << "whose access changes cannot be told: " << failure.what() << "\n";
    }
    return false;
}

// The table's access ACL (its named users and groups), carried over to the
// new file as its owner and mode are: dropped, it would change who can read
// the table without a word. True when there is none to carry, or it is
// carried; otherwise `why` says what failed.
bool keep_access_acl(const EditSession &session, int to, std::string &why)
{
    static constexpr char kAccessAcl[] = "system.posix_acl_access";
    if (!session.exists)
        return true;
    // Through the locked directory, and only from the file the edit began
    // from: the name could meanwhile stand for another, and then nothing is
    // installed (still_as_read refuses it, and says so).
    const FileDescriptor table(::openat(session.directory->get(), session.table.filename().c_str(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {
    };
    if (!table || ::fstat(table.get(), &now) != 0 || now.st_dev != session.status.st_dev ||
        now.st_ino != session.status.st_ino)
        return true;
    std::vector<char> acl(std::size_t{64} * 1024); // the most an extended attribute holds
    const ssize_t got = ::fgetxattr(table.get(), kAccessAcl, acl.data(), acl.size());
    if (got < 0 && errno == ENOTSUP)
        return true; // a file system without them
    if (got < 0 && errno == ENODATA) {
        // None: nor may the new file keep the entries a default ACL of the
        // directory gave it as it was made, which would let them read it.
        if (::fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
            why = std::string("cannot drop the directory's default ACL: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (got < 0) {
        why = std::string("cannot read its ACL: ") + std::strerror(errno);
        return false;
    }
    if (::fsetxattr(to, kAccessAcl, acl.data(), static_cast<std::size_t>(got), 0) != 0 ||
        ::fsync(to) != 0) {
        why = std::string("cannot keep its ACL: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// visudo's last step: a new file of the tool's own with the edited text, its
// owner, mode and ACL, the data on disk, then one rename, then the directory
// on disk.
int install_table(const EditSession &session, TempFile &copy, const std::string &text,
                  const Population &population)
{
    const std::filesystem::path &table = session.table;
    const std::string &shown = session.shown;
    const InstallAs as = install_as(session.exists, session.status, shown);
    TempFile installing(table);
    const int fd = installing.fd();
    if (!installing || !write_whole(fd, text) || ::fchown(fd, as.owner, as.group) != 0 ||
        ::fchmod(fd, as.mode) != 0 || ::fsync(fd) != 0)
        return fail(quoted_path(table.parent_path().string()) + ": cannot write the new table: " +
                    std::strerror(errno) + "; " + shown + " unchanged");
    if (std::string why; !keep_access_acl(session, fd, why)) {
        copy.keep();
        (void)fail(shown + ": " + why + ": nothing is installed; the edit is kept in " +
                   quoted_path(copy.path()));
        return kFindings;
    }
    // The ACL carried over brings its own mask: the mode again, so that a
    // named user or group with write is held to the mode's read, as the
    // owner alone may write a table.
    if (::fchmod(fd, as.mode) != 0 || ::fsync(fd) != 0)
        return fail(quoted_path(table.parent_path().string()) + ": cannot write the new table: " +
                    std::strerror(errno) + "; " + shown + " unchanged");
    const bool told = summarize_changes(session, installing, population);
    if (interrupted != 0)
        return unchanged(table, "interrupted");
    if (!told) {
        const char answer = ask("Install it anyway? [y/N] ");
        if (answer != 'y' && answer != 'Y') {
            copy.keep();
            (void)fail("whose access the edit changes is not known: nothing is installed; the "
                       "edit is kept in " +
                       quoted_path(copy.path()));
            return kFindings;
        }
    }
    // Someone may have replaced the table meanwhile (mv new.tab local.tab, as
    // a site's own tooling does): their table stays, and the edit is kept.
    if (!still_as_read(session)) {
        // Not saved, as a declined edit: status 1; 2 is for a table that
        // cannot be edited at all.
        copy.keep();
        (void)fail(shown +
                   " was replaced while it was edited: nothing is installed; the edit "
                   "is kept in " +
                   quoted_path(copy.path()));
        return kFindings;
    }
    if (::rename(installing.path().c_str(), table.c_str()) != 0)
        return fail(shown + ": cannot install: " + std::strerror(errno));
    installing.keep();
    (void)::fsync(session.directory->get());
    std::cout << shown << (session.exists ? " installed\n" : " created\n");
    return 0;
}

} // namespace

int edit_table(const std::string &table_name, const Population &population)
{
    EditSession session;
    session.table = std::filesystem::absolute(table_name);
    session.shown = quoted_path(session.table.string());
    if (const auto refused = open_for_editing(session))
        return *refused;
    const SignalsHandled guard(kInterrupts, note_interrupt);
    TempFile copy(session.table);
    if (!copy)
        return fail(quoted_path(session.table.parent_path().string()) +
                    ": cannot make a copy: " + std::strerror(errno));
    if (!write_whole(copy.fd(), session.original))
        return fail(quoted_path(copy.path()) + ": cannot write: " + std::strerror(errno));
    std::string text;
    if (const auto settled = edit_until_settled(session, copy, text))
        return *settled;
    return install_table(session, copy, text, population);
}

} // namespace tervanauth::admin
