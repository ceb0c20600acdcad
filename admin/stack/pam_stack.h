// A PAM service file read as libpam reads it (Linux-PAM 1.5 of Debian 12 or
// 1.7 of Debian 13, each with Debian's @include): lines assembled the way that
// release's parser assembles them, type and control words without regard to
// case, bracket controls value by value, includes and substacks followed, and
// each management group's modules put in the one chain libpam walks. Running
// a chain is stack_run.h's matter.
#ifndef TERVANAUTH_ADMIN_PAM_STACK_H
#define TERVANAUTH_ADMIN_PAM_STACK_H

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/finding.h"

namespace tervanauth::admin
{

// The Linux-PAM releases whose reading of a service file is known here.
// They differ in how lines are assembled (1.5 reads into a 1,024-byte buffer
// and skips blank and comment lines inside a continuation; 1.7 reads whole
// lines, and a blank or comment line ends a continuation), in what counts
// against the depth limit of 16 (substacks; every include) and in jump
// numbers above INT_MAX (overflow; a syntax error).
enum class LibpamRelease { V1_5, V1_7 };

// "Linux-PAM 1.5" or "Linux-PAM 1.7".
std::string_view release_name(LibpamRelease release);

// The release of the libpam headers this tool was built with; the Debian
// package is built on each release for that release.
LibpamRelease built_for_release();

// "1.5" or "1.7" as an option names a release; nullopt for any other text.
std::optional<LibpamRelease> release_named(std::string_view text);

// libpam's return values, numbered as it numbers them (PAM_SUCCESS 0 ...
// PAM_INCOMPLETE 31).
inline constexpr int kPamReturnValues = 32;
inline constexpr int kPamSuccess = 0;
inline constexpr int kPamPermDenied = 6;
inline constexpr int kPamAuthErr = 7;
inline constexpr int kPamSessionErr = 14;
inline constexpr int kPamAuthtokErr = 20;
inline constexpr int kPamIgnore = 25;
inline constexpr int kPamModuleUnknown = 28;
inline constexpr int kPamIncomplete = 31;

// The bracket word for return value `value` ("success", "auth_err", ...).
std::string_view return_value_name(int value);

// What a line does with one return value: a jump over N modules (N > 0) or
// one of these, with libpam's numbers.
enum Action : int {
    kIgnore = 0,
    kOk = -1,
    kDone = -2,
    kBad = -3,
    kDie = -4,
    kReset = -5,
    kUndefined = -6,
};
using Actions = std::array<int, kPamReturnValues>;

// The action `action` as a control word names it ("ok", "2", ...).
std::string action_name(int action);

// The four management groups, each with the chain libpam walks for it:
// pam_authenticate, pam_acct_mgmt, pam_open_session, pam_chauthtok.
enum class Group { Auth, Account, Session, Password };
inline constexpr std::array<Group, 4> kGroups = {Group::Auth, Group::Account, Group::Session,
                                                 Group::Password};
std::string_view group_name(Group group);

struct StackEntry {
    enum class Kind {
        Module,   // a module is called
        MustFail, // a line libpam could not make sense of: it returns perm_denied
        Substack, // where a substack begins; never called, counted by jumps
    };
    Kind kind = Kind::Module;
    int level = 0; // substack depth
    Actions actions{};
    std::string control;                // as written (the bracket's content for a bracket)
    std::string module;                 // as written; empty for a line without one
    std::vector<std::string> arguments; // as libpam passes them to the module
    std::string file;
    std::size_t line = 0;  // the first line of the logical line
    std::size_t order = 0; // place in the order libpam read the lines, over all groups
};

// A place where libpam's reading departs from what the file's author meant:
// a line it fails, a control it cannot parse, an include it cannot follow.
struct StackProblem {
    std::string file;
    std::size_t line = 0;
    std::string code;
    std::string message;
    bool fails_every_call = false; // libpam refuses to build any chain
};

struct ServiceStack {
    std::array<std::vector<StackEntry>, 4> chains; // by Group
    std::vector<StackProblem> problems;
    // libpam's reading of the service aborts: every call of every group fails.
    bool fails_every_call = false;

    const std::vector<StackEntry> &chain(Group group) const
    {
        return chains[static_cast<std::size_t>(group)];
    }
};

// The lines of one file as libpam's line assembler gives them: the number of
// the first physical line and the text, comments cut, continuations joined
// (1.5 skips blank and comment lines inside a continuation, 1.7 ends it
// there). `complete` is false when libpam gives up on the file (a
// continuation at its end, in 1.5 a line too long for its buffer): the lines
// before still count, the file fails.
struct AssembledLines {
    std::vector<std::pair<std::size_t, std::string>> lines;
    bool complete = true;
};
AssembledLines assemble_lines(std::string_view text, LibpamRelease release);

// The words of a line as libpam's tokenizer splits them: at spaces, tabs and
// line ends, "[...]" one word without its brackets ("\]" inside stands for
// "]").
std::vector<std::string> pam_words(std::string_view line);

// How a control word that is not one of libpam's keywords was read.
struct ControlReading {
    bool well_formed = true;
    bool overflowed = false; // 1.5: a jump number above INT_MAX, wrapped as libpam wraps it
};

// The actions of such a control word, as the release's control parser reads
// it: on a syntax error every value is "bad".
Actions parse_control_word(std::string_view word, LibpamRelease release,
                           ControlReading *reading = nullptr);

// The service file `path` with its includes and substacks, read as
// `release` reads it. A relative include is looked up in `include_dir`, as
// libpam looks in /etc/pam.d whatever directory the service came from. Throws
// ServiceReadError when `path` itself cannot be read.
ServiceStack read_service_stack(const std::string &path, const std::string &include_dir,
                                LibpamRelease release);

// The file name libpam loads this module by.
inline constexpr std::string_view kModuleName = "pam_tervanauth.so";

// The last path component of a module path ("pam_unix.so").
std::string_view base_name(std::string_view path);

// Whether `entry` calls this module (by its file name, wherever it lies).
bool names_this_module(const StackEntry &entry);

// The line that names this module first in the order libpam reads the lines,
// over every group; null when none does.
const StackEntry *first_module_line(const ServiceStack &stack);

} // namespace tervanauth::admin

#endif
