// What libpam's loader makes of a module file, told from the file itself
// with elfutils' libelf, without loading it (which would run its code as
// root): whether dlopen would load it here (an ELF shared object of this
// machine's class and architecture, whole, every library it needs found where
// the dynamic loader looks), and which pam_sm_* functions dlsym would find.
#ifndef TERVANAUTH_ADMIN_MODULE_FILE_H
#define TERVANAUTH_ADMIN_MODULE_FILE_H

#include <set>
#include <string>

namespace tervanauth::admin
{

struct ModuleFile {
    bool found = false; // a regular file that begins as ELF does
    bool loads = false; // dlopen would load it
    bool cut = false;   // shorter than its own headers say: loading it can crash the host
    std::string why;    // when it does not load
    std::set<std::string> functions; // the pam_sm_* functions it defines and exports
};

// The file at `path` as the loader would take it.
ModuleFile inspect_module(const std::string &path);

} // namespace tervanauth::admin

#endif
