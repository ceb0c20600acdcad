// Checks of a PAM service file that names pam_tervanauth, by libpam's stack
// rules: includes and substacks followed, every control word parsed, the
// module listed once, under a control whose failure fails the stack, with
// nothing before it that can end the stack with success; and its arguments
// and the tables and module they name.
#ifndef TERVANAUTH_ADMIN_SERVICE_CHECK_H
#define TERVANAUTH_ADMIN_SERVICE_CHECK_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "table_check.h"

namespace tervanauth::admin
{

struct ServiceCheck {
    // File (the service or a file it includes) and finding, in stack order.
    std::vector<std::pair<std::string, Finding>> findings;
    std::vector<std::string> tables; // the existing tables it names, to be checked too
    // The arguments of the first line that names the module, as written.
    std::vector<std::string> module_arguments;
    bool lists_module = false;
};

// A service file (or a file it includes) that cannot be read whole: not a
// regular file, a read error, or far too large. The message names the file.
class ServiceReadError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// `module_dir` is where libpam looks for a module named without a path.
// Throws ServiceReadError.
ServiceCheck check_service(const std::string &path, const std::string &module_dir);

} // namespace tervanauth::admin

#endif
