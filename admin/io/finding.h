// What the tool reports about a file (a table or a service file), and the
// errors that stop it judging one: a file that cannot be read whole proves
// nothing.
#ifndef TERVANAUTH_ADMIN_FINDING_H
#define TERVANAUTH_ADMIN_FINDING_H

#include <compare>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace tervanauth::admin
{

enum class Severity { Error, Warning };

// A table reports at most this many findings of one code; the rest are
// counted in one more finding, so that a table of a million faulty lines
// takes no more memory to report than a small one.
inline constexpr std::size_t kMostFindingsOfACode = 100;

struct Finding {
    std::size_t line; // from 1; 0 for the file as a whole
    Severity severity;
    std::string message;
    std::string code; // stable name of the kind of finding, for scripts
    // How many findings this one stands for: 1, or for the last of a code
    // cut at kMostFindingsOfACode, the rest of that code.
    std::size_t count = 1;
    bool operator==(const Finding &) const = default;
    auto operator<=>(const Finding &) const = default;
};

// A table that could not be read to its end: nothing of it may be judged or
// written out, since a cut row reads as another row.
class TableReadError : public std::runtime_error
{
  public:
    explicit TableReadError(int error);
    int error() const { return error_; }

  private:
    int error_;
};

// A service file (or a file it includes) that cannot be read whole: not a
// regular file, a read error, or far too large. The message names the file.
class ServiceReadError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

} // namespace tervanauth::admin

#endif
