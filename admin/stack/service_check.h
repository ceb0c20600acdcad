// Checks of a PAM service file that names pam_tervanauth, judged as libpam
// reads and runs it: every line libpam fails or cannot parse; the module
// listed once; and, for the management group it is listed in, every walk of
// the stack over every result the other modules can give: a walk on which a
// user the module refuses still gets PAM_SUCCESS is an error that names the
// line that lets it happen. The module's arguments and the tables and module
// they name are checked too, and so are the service files the same client
// reads for its other forms (sudo -i, su -, runuser -l).
#ifndef TERVANAUTH_ADMIN_SERVICE_CHECK_H
#define TERVANAUTH_ADMIN_SERVICE_CHECK_H

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "io/finding.h"
#include "stack/module_file.h"
#include "stack/pam_stack.h"

namespace tervanauth::admin
{

// Where libpam looks for a file an include names without a path, and for a
// service.
inline constexpr const char *kPamConfigDir = "/etc/pam.d";
// Where libpam looks for a service /etc/pam.d does not hold, before "other".
inline constexpr const char *kPamVendorDir = "/usr/lib/pam.d";
// Debian's libpam looks for a module named without a path in its module
// directory, and then here.
inline constexpr const char *kPamIsaDir = "/usr/lib/security";

// The libpam a service is judged for: the release whose rules read and walk
// it, and where that libpam looks for what a line names.
struct Libpam {
    LibpamRelease release = built_for_release();
    std::string module_dir;
    // The architecture's loader, which maps the modules of its applications.
    Loader loader = native_loader();
    std::string isa_dir = kPamIsaDir;
    std::string include_dir = kPamConfigDir;
    std::string vendor_dir = kPamVendorDir;
    // Where groups are looked up (a grouplist hint for directory sources).
    std::string nsswitch = "/etc/nsswitch.conf";
    // Who alone may change the stack's files (the service file, its
    // includes, its modules) and the directories on the way: root.
    uid_t owner = 0;
};

struct ServiceCheck {
    // File (the service or a file it includes) and finding, in stack order.
    std::vector<std::pair<std::string, Finding>> findings;
    std::vector<std::string> tables; // the existing tables it names, to be checked too
    bool lists_module = false;
    // Who can read a file of the stack could not be told (the check is not
    // root): the check cannot say the stack gates as intended.
    bool readers_unknown = false;
};

// Throws ServiceReadError.
ServiceCheck check_service(const std::string &path, const Libpam &libpam);

// `own` for this tool's architecture and the same libpam for each other one
// installed here, with that architecture's module directory.
std::vector<Libpam> installed_libpams(const Libpam &own);

// The service judged for each of `libpams`: a finding made for some of them
// only says for which. Throws ServiceReadError.
ServiceCheck check_service_for_each(const std::string &path, const std::vector<Libpam> &libpams);

} // namespace tervanauth::admin

#endif
