// What libpam's dlopen and dlsym make of a module file, without running any
// of its code (which would run it as root). Whether it loads, and which files
// it brings, is the answer of the system's own dynamic loader, asked in its
// trace mode (nothing is initialised or called there, IFUNC resolvers
// included) with libpam as the object that loads it, as an unprivileged
// child. Which pam_sm_* functions dlsym finds is read with elfutils' libelf
// from the dynamic symbol tables of the module and the libraries the loader
// named, through their dynamic segments as the loader reads them (section
// headers are not needed). Where neither can answer, the answer is NotKnown
// and the reason is given: the caller then takes the worst.
#ifndef TERVANAUTH_ADMIN_MODULE_FILE_H
#define TERVANAUTH_ADMIN_MODULE_FILE_H

#include <set>
#include <string>
#include <vector>

namespace tervanauth::admin
{

// One architecture's loader and libpam: an application of that architecture
// has this loader map its modules and their libraries.
struct Loader {
    std::string architecture; // Debian's name: "amd64", "i386"
    std::string triplet;      // its multiarch directory: "x86_64-linux-gnu"
    std::string program;      // the dynamic loader, as PT_INTERP names it
    std::string libpam;       // libpam.so.0 of that architecture
};

// The loader of the architecture this tool is built for (its files need not
// be there).
Loader native_loader();

// Every architecture whose loader and libpam are installed here, this
// tool's own first (whether installed or not): a 32-bit application on a
// 64-bit machine opens the 32-bit modules.
std::vector<Loader> installed_loaders();

enum class Loading { Loads, DoesNotLoad, NotKnown };

struct ModuleFile {
    bool found = false; // a regular file that begins as ELF does
    Loading loading = Loading::DoesNotLoad;
    bool cut = false; // shorter than its own headers say: loading it can crash the host
    std::string why;  // why it does not load, or why that cannot be told
    // Every other file the loader maps for it, in the loader's order.
    std::vector<std::string> libraries;
    std::set<std::string> functions; // the pam_sm_* functions dlsym finds
    bool functions_known = false;    // false: what dlsym finds could not be read
};

// The file at `path` as `loader` takes it when libpam opens it after the
// modules in `loaded_before` (earlier lines', which libpam has open by then).
ModuleFile inspect_module(const std::string &path, const Loader &loader,
                          const std::vector<std::string> &loaded_before = {});

} // namespace tervanauth::admin

#endif
