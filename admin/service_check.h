// Checks of a PAM service file that names pam_tervanauth: how often and under
// which control the module is listed, its arguments and the tables and module
// they name.
#ifndef TERVANAUTH_ADMIN_SERVICE_CHECK_H
#define TERVANAUTH_ADMIN_SERVICE_CHECK_H

#include <string>
#include <vector>

#include "table_check.h"

namespace tervanauth::admin
{

struct ServiceCheck {
    std::vector<Finding> findings;   // about the service file, in line order
    std::vector<std::string> tables; // the existing tables it names, to be checked too
};

// `module_dir` is where libpam looks for a module named without a path.
ServiceCheck check_service(const std::string &path, const std::string &module_dir);

} // namespace tervanauth::admin

#endif
