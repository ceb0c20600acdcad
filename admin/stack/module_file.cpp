#include "stack/module_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <glob.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "file_descriptor.h"

namespace tervanauth::admin
{
namespace
{

// An ELF file opened with libelf, released with it. The file is read, not
// mapped: a file cut short must fail a read, not raise SIGBUS here.
class ElfFile
{
  public:
    explicit ElfFile(const std::string &path)
        : file_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
    {
        struct stat status {
        };
        if (!file_ || ::fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return;
        regular_ = true;
        size_ = static_cast<std::uint64_t>(status.st_size);
        if (::elf_version(EV_CURRENT) == EV_NONE)
            return;
        elf_ = ::elf_begin(file_.get(), ELF_C_READ, nullptr);
    }
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;
    ~ElfFile()
    {
        if (elf_ != nullptr)
            (void)::elf_end(elf_);
    }

    bool regular() const { return regular_; }
    Elf *elf() const { return elf_ != nullptr && ::elf_kind(elf_) == ELF_K_ELF ? elf_ : nullptr; }
    std::uint64_t size() const { return size_; }

  private:
    FileDescriptor file_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    Elf *elf_ = nullptr;
};

struct Architecture {
    int elf_class = ELFCLASSNONE;
    int machine = EM_NONE;
};

// This machine's class and architecture, as the tool's own executable has
// them: the module is loaded by applications built as the tool is.
std::optional<Architecture> own_architecture()
{
    const ElfFile self("/proc/self/exe");
    GElf_Ehdr header{};
    if (self.elf() == nullptr || ::gelf_getehdr(self.elf(), &header) == nullptr)
        return std::nullopt;
    return Architecture{::gelf_getclass(self.elf()), header.e_machine};
}

// Whether every part the headers place in the file lies inside it.
bool whole(Elf *elf, const GElf_Ehdr &header, std::uint64_t size)
{
    if (header.e_shoff != 0 &&
        header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize > size)
        return false;
    std::size_t segments = 0;
    if (::elf_getphdrnum(elf, &segments) != 0)
        return false;
    for (std::size_t i = 0; i < segments; ++i) {
        GElf_Phdr segment{};
        if (::gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr ||
            (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > size))
            return false;
    }
    return true;
}

// The directories /etc/ld.so.conf names (with its includes), where the
// loader's cache finds libraries.
void configured_directories(const std::string &conf, std::vector<std::string> &out, int depth = 0)
{
    std::ifstream in(conf);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        if (word == "include" && depth < 8) {
            for (std::string pattern; words >> pattern;) {
                if (pattern.front() != '/')
                    pattern = std::filesystem::path(conf).parent_path() / pattern;
                glob_t matched{};
                if (::glob(pattern.c_str(), 0, nullptr, &matched) == 0)
                    for (std::size_t i = 0; i < matched.gl_pathc; ++i)
                        configured_directories(matched.gl_pathv[i], out, depth + 1);
                ::globfree(&matched);
            }
            continue;
        }
        out.push_back(word);
    }
}

// Whether the loader finds the library `name` for a module in `origin`: a
// path as given, else the module's RPATH or RUNPATH ($ORIGIN expanded), the
// directories of the loader's cache, and its own default ones.
bool library_found(const std::string &name, const std::vector<std::string> &search_path,
                   const std::string &origin)
{
    const auto is_file = [](const std::string &path) {
        struct stat status {
        };
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    };
    if (name.find('/') != std::string::npos)
        return is_file(name);
    std::vector<std::string> directories;
    for (std::string directory : search_path) {
        if (const auto at = directory.find("$ORIGIN"); at != std::string::npos)
            directory.replace(at, 7, origin);
        directories.push_back(directory);
    }
    configured_directories("/etc/ld.so.conf", directories);
    for (const char *fallback : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"})
        directories.emplace_back(fallback);
    for (const auto &directory : directories)
        if (is_file((std::filesystem::path(directory) / name).string()))
            return true;
    return false;
}

// The dynamic section's needed libraries and search path, and the exported
// pam_sm_* functions, into `module`; false when they cannot be read.
bool read_dynamic_parts(Elf *elf, std::vector<std::string> &needed,
                        std::vector<std::string> &search_path, ModuleFile &module)
{
    Elf_Scn *section = nullptr;
    while ((section = ::elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr header{};
        if (::gelf_getshdr(section, &header) == nullptr)
            return false;
        if (header.sh_type != SHT_DYNSYM && header.sh_type != SHT_DYNAMIC)
            continue;
        Elf_Data *data = ::elf_getdata(section, nullptr);
        if (data == nullptr || header.sh_entsize == 0)
            return false;
        const std::size_t entries = header.sh_size / header.sh_entsize;
        for (std::size_t i = 0; i < entries; ++i) {
            const int index = static_cast<int>(i);
            if (header.sh_type == SHT_DYNAMIC) {
                GElf_Dyn entry{};
                if (::gelf_getdyn(data, index, &entry) == nullptr)
                    return false;
                const bool path = entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH;
                if (entry.d_tag != DT_NEEDED && !path)
                    continue;
                const char *text = ::elf_strptr(elf, header.sh_link, entry.d_un.d_val);
                if (text == nullptr)
                    return false;
                if (!path) {
                    needed.emplace_back(text);
                    continue;
                }
                std::istringstream parts(text);
                for (std::string part; std::getline(parts, part, ':');)
                    search_path.push_back(part);
                continue;
            }
            GElf_Sym symbol{};
            if (::gelf_getsym(data, index, &symbol) == nullptr)
                return false;
            const int type = GELF_ST_TYPE(symbol.st_info);
            const int binding = GELF_ST_BIND(symbol.st_info);
            const int visibility = GELF_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC) ||
                (binding != STB_GLOBAL && binding != STB_WEAK) ||
                (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
                continue;
            const char *name = ::elf_strptr(elf, header.sh_link, symbol.st_name);
            if (name != nullptr && std::string_view(name).starts_with("pam_sm_"))
                module.functions.insert(name);
        }
    }
    return true;
}

} // namespace

ModuleFile inspect_module(const std::string &path)
{
    ModuleFile module;
    const ElfFile file(path);
    Elf *elf = file.elf();
    if (!file.regular() || elf == nullptr) {
        module.why = "no such file, or not a shared object";
        return module;
    }
    module.found = true;
    GElf_Ehdr header{};
    if (::gelf_getehdr(elf, &header) == nullptr || header.e_type != ET_DYN) {
        module.why = "not a shared object";
        return module;
    }
    const auto own = own_architecture();
    if (!own || ::gelf_getclass(elf) != own->elf_class || header.e_machine != own->machine) {
        module.why = "built for another architecture or word size than this machine's";
        return module;
    }
    if (!whole(elf, header, file.size())) {
        module.cut = true;
        module.why = "cut short: shorter than its own headers say";
        return module;
    }
    std::vector<std::string> needed;
    std::vector<std::string> search_path;
    if (!read_dynamic_parts(elf, needed, search_path, module)) {
        module.cut = true;
        module.why = "its dynamic section cannot be read whole";
        return module;
    }
    const std::string origin = std::filesystem::path(path).parent_path().string();
    for (const auto &library : needed)
        if (!library_found(library, search_path, origin)) {
            module.why = "the library " + library + " it needs is not where the loader looks";
            return module;
        }
    module.loads = true;
    return module;
}

} // namespace tervanauth::admin
