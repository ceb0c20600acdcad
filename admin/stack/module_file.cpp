/*
 * Works out whether a PAM module file would load and which pam_sm_* functions dlsym would find
 * through it. inspect_module leads: ElfFile and whole vet the file by its own headers, then trace
 * has a given dynamic loader preload it into libpam through run_reader and turns the printed lines
 * into a Trace. From that, functions_in_scope walks the mapped libraries and reads each with
 * read_dynamic. native_loader and installed_loaders build the Loader values from a table of
 * architectures. Wherever the loader's answer is in doubt, the result stays NotKnown instead of
 * becoming a verdict.
 */
#include "stack/module_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <grp.h>
#include <libelf.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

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
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. What kind of file it is comes out only after the
    // open.
    explicit ElfFile(const std::string &path)
        : file_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
    {
        struct stat status {
        };
        // fstat asks about the open descriptor, so type and size belong to the very file read
        // later, even if the path is replaced meanwhile.
        if (!file_ || ::fstat(file_.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return;
        regular_ = true;
        size_ = static_cast<std::uint64_t>(status.st_size);
        // libelf wants its version settled before elf_begin. A failure here leaves elf_ null, so
        // elf() answers as it does for a file that is not ELF.
        if (::elf_version(EV_CURRENT) == EV_NONE)
            return;
        elf_ = ::elf_begin(file_.get(), ELF_C_READ, nullptr);
    }
    // A copy would end the same libelf handle twice.
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;
    ~ElfFile()
    {
        // This body runs before file_ is destroyed, so the handle ends while its descriptor still
        // exists.
        if (elf_ != nullptr)
            (void)::elf_end(elf_);
    }

    bool regular() const { return regular_; }
    // elf_begin also gives a handle for archives and for plain data. The kind check turns those
    // into nullptr, so callers have one test to make.
    Elf *elf() const { return elf_ != nullptr && ::elf_kind(elf_) == ELF_K_ELF ? elf_ : nullptr; }
    std::uint64_t size() const { return size_; }

  private:
    FileDescriptor file_;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    Elf *elf_ = nullptr;
};

// Whether every segment the loader maps lies inside the file: past its end
// the mapping raises SIGBUS in the application that touches it.
bool whole(Elf *elf, std::uint64_t size)
{
    std::size_t segments = 0;
    // Headers that cannot be read count as a file that is not whole.
    if (::elf_getphdrnum(elf, &segments) != 0)
        return false;
    for (std::size_t i = 0; i < segments; ++i) {
        GElf_Phdr segment{};
        // The subtraction comes after the offset test and cannot wrap, where offset plus length
        // could. With a file of 1000 bytes, an offset of 900 and a length of 200, 200 > 100 marks
        // the file as cut.
        if (::gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr ||
            (segment.p_type == PT_LOAD &&
             (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)))
            return false;
    }
    return true;
}

// What the loader and dlsym read of an object: its dynamic segment's
// needed libraries and name, and the pam_sm_* symbols dlsym would take.
struct DynamicView {
    // Set last, once everything was read. While it is false, the other fields may hold a part of
    // the answer.
    bool read = false;
    // Kept in the order of the dynamic segment, which sets the order of the breadth-first walk in
    // functions_in_scope.
    std::vector<std::string> needed;
    std::string soname;
    std::set<std::string> functions;
};

// The object's segments, to find in the file what the dynamic segment
// names by address, as the loader finds it in memory.
class Segments
{
  public:
    explicit Segments(Elf *elf) : elf_(elf)
    {
        std::size_t count = 0;
        if (::elf_getphdrnum(elf, &count) != 0)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Phdr segment{};
            if (::gelf_getphdr(elf, static_cast<int>(i), &segment) == nullptr)
                return;
            if (segment.p_type == PT_LOAD)
                loads_.push_back(segment);
            else if (segment.p_type == PT_DYNAMIC)
                dynamic_ = segment;
        }
    }

    const std::optional<GElf_Phdr> &dynamic() const { return dynamic_; }

    // The data at `address`, `size` bytes of `type`; nullptr outside the
    // file's part of a loaded segment.
    Elf_Data *at(std::uint64_t address, std::uint64_t size, Elf_Type type) const
    {
        // Only p_filesz counts, not p_memsz, since the zero-filled rest has no bytes in the file.
        // For a segment at 0x1000 with 0x200 bytes, address 0x1100 with size 0x100 fits and is
        // read at p_offset + 0x100; size 0x101 does not fit. The subtractions keep a huge address
        // or size from wrapping into range.
        for (const auto &segment : loads_)
            if (address >= segment.p_vaddr && address - segment.p_vaddr <= segment.p_filesz &&
                size <= segment.p_filesz - (address - segment.p_vaddr))
                return ::elf_getdata_rawchunk(
                    elf_, static_cast<std::int64_t>(segment.p_offset + (address - segment.p_vaddr)),
                    size, type);
        return nullptr;
    }

  private:
    // Borrowed: the ElfFile behind it must outlive this object and the Elf_Data that at() hands
    // out, as libelf frees both with the handle.
    Elf *elf_;
    std::vector<GElf_Phdr> loads_;
    std::optional<GElf_Phdr> dynamic_;
};

// The number of dynamic symbols, from the hash tables as the loader has it:
// DT_HASH's chain count, or past the last chain of DT_GNU_HASH.
std::optional<std::uint64_t> symbol_count(const Segments &segments, int elf_class,
                                          std::optional<std::uint64_t> hash,
                                          std::optional<std::uint64_t> gnu_hash)
{
    // Reads one 32-bit word at an address. ELF_T_WORD makes libelf convert it to the host's byte
    // order, so a table of another architecture reads right too.
    const auto word = [&](std::uint64_t address) -> std::optional<std::uint32_t> {
        Elf_Data *data = segments.at(address, 4, ELF_T_WORD);
        if (data == nullptr || data->d_size < 4)
            return std::nullopt;
        return *static_cast<const std::uint32_t *>(data->d_buf);
    };
    if (hash)
        return word(*hash + 4);
    if (!gnu_hash)
        return std::nullopt;
    const auto buckets = word(*gnu_hash);
    const auto first = word(*gnu_hash + 4);
    const auto bloom_words = word(*gnu_hash + 8);
    // The cap keeps a damaged header from sending the bucket loop through billions of reads.
    if (!buckets || !first || !bloom_words || *buckets > (1U << 24))
        return std::nullopt;
    // Four header words (16 bytes) come first, then the bloom filter, whose words are as wide as
    // an address. In a 64-bit object with 2 bloom words the buckets start 16 + 2 * 8 = 32 bytes
    // in; with 3 buckets the chains follow at 32 + 12 = 44.
    const std::uint64_t bucket_base =
        *gnu_hash + 16 + std::uint64_t{*bloom_words} * (elf_class == ELFCLASS64 ? 8 : 4);
    // Each bucket holds the lowest symbol index of its chain, or 0 when empty. Symbols are sorted
    // by bucket, so the chain that starts highest is also the one that ends last.
    std::uint32_t last = 0;
    for (std::uint32_t i = 0; i < *buckets; ++i) {
        const auto bucket = word(bucket_base + std::uint64_t{i} * 4);
        if (!bucket)
            return std::nullopt;
        last = std::max(last, *bucket);
    }
    // Every bucket is empty, so no symbol is hashed and the table holds only the unhashed ones
    // before the first hashed index.
    if (last < *first)
        return *first;
    const std::uint64_t chains = bucket_base + std::uint64_t{*buckets} * 4;
    // Chain words start at the first hashed symbol, and a set low bit marks the end of a chain.
    // With first 5 and last 9, the word read is number 4; if its low bit is set, the count is 10.
    // A chain with no end runs out of the segment, and word() then stops the loop.
    for (std::uint64_t index = last;; ++index) {
        const auto chain = word(chains + (index - *first) * 4);
        if (!chain)
            return std::nullopt;
        if ((*chain & 1U) != 0)
            return index + 1;
    }
}

// Whether dlsym, asked for a name without a version, takes the symbol: one
// defined here, global, weak or unique, of a type the lookup accepts, and
// not a hidden version.
bool dlsym_takes(const GElf_Sym &symbol, std::optional<std::uint16_t> version)
{
    const int type = GELF_ST_TYPE(symbol.st_info);
    const int binding = GELF_ST_BIND(symbol.st_info);
    constexpr unsigned kAccepted = (1U << STT_NOTYPE) | (1U << STT_OBJECT) | (1U << STT_FUNC) |
                                   (1U << STT_COMMON) | (1U << STT_TLS) | (1U << STT_GNU_IFUNC);
    // A zero value means no address, except for a TLS symbol, where it is an offset into the
    // thread's block and 0 is valid. The range test on type comes before the shift that uses it.
    if (symbol.st_shndx == SHN_UNDEF || (symbol.st_value == 0 && type != STT_TLS) || type >= 16 ||
        ((1U << type) & kAccepted) == 0)
        return false;
    if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)
        return false;
    // The top bit marks a hidden version and the rest is the version's index; 0 and 1 are the
    // reserved local and global ones. So 0x0003 is taken, 0x8003 is refused, and 0x8001 is taken
    // despite its top bit.
    return !version || (*version & 0x8000U) == 0 || (*version & 0x7fffU) < 2;
}

// Reads an object in two passes: the dynamic entries first, keeping only raw values, then the
// strings and symbols they point to. Each early return leaves `read` false, so a damaged object
// shows as unread and not as one without functions.
DynamicView read_dynamic(const std::string &path)
{
    DynamicView view;
    const ElfFile file(path);
    Elf *elf = file.elf();
    if (elf == nullptr || !whole(elf, file.size()))
        return view;
    const Segments segments(elf);
    if (!segments.dynamic())
        return view;
    const GElf_Phdr &dynamic_segment = *segments.dynamic();
    // This segment is found by its file offset, as the program header gives it. The tables it
    // names are given by address and go through segments.at().
    Elf_Data *dynamic =
        ::elf_getdata_rawchunk(elf, static_cast<std::int64_t>(dynamic_segment.p_offset),
                               dynamic_segment.p_filesz, ELF_T_DYN);
    if (dynamic == nullptr)
        return view;
    const int elf_class = ::gelf_getclass(elf);
    const std::size_t entry_size = ::gelf_fsize(elf, ELF_T_DYN, 1, EV_CURRENT);
    std::vector<std::uint64_t> needed;
    std::optional<std::uint64_t> soname, strings, string_size, symbols, hash, gnu_hash, versions;
    // gelf_fsize returns 0 on failure, so the size is tested before the division. An entry takes
    // 16 bytes in a 64-bit object and 8 in a 32-bit one, and DT_NULL may end the list before the
    // segment does.
    for (std::size_t i = 0; entry_size > 0 && i < dynamic_segment.p_filesz / entry_size; ++i) {
        GElf_Dyn entry{};
        if (::gelf_getdyn(dynamic, static_cast<int>(i), &entry) == nullptr)
            return view;
        if (entry.d_tag == DT_NULL)
            break;
        const std::uint64_t value = entry.d_un.d_val;
        switch (entry.d_tag) {
        case DT_NEEDED:
            // This is an offset into the string table, whose own entry may come later, so names
            // are looked up after the loop.
            needed.push_back(value);
            break;
        case DT_SONAME:
            soname = value;
            break;
        case DT_STRTAB:
            strings = value;
            break;
        case DT_STRSZ:
            string_size = value;
            break;
        case DT_SYMTAB:
            symbols = value;
            break;
        case DT_HASH:
            hash = value;
            break;
        case DT_GNU_HASH:
            gnu_hash = value;
            break;
        case DT_VERSYM:
            versions = value;
            break;
        default:
            break;
        }
    }
    if (!strings || !string_size)
        return view;
    Elf_Data *text = segments.at(*strings, *string_size, ELF_T_BYTE);
    if (text == nullptr)
        return view;
    const std::string_view table(static_cast<const char *>(text->d_buf), text->d_size);
    // Gives a name only if it starts and ends inside the table. One without its closing zero byte
    // is refused, not read past the end.
    const auto string_at = [&](std::uint64_t offset) -> std::optional<std::string> {
        if (offset >= table.size())
            return std::nullopt;
        const auto end = table.find('\0', offset);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(table.substr(offset, end - offset));
    };
    for (const auto offset : needed) {
        auto name = string_at(offset);
        if (!name)
            return view;
        view.needed.push_back(std::move(*name));
    }
    if (soname) {
        auto name = string_at(*soname);
        if (!name)
            return view;
        view.soname = std::move(*name);
    }
    // An object with no symbol table counts as having no symbols and can still be read in full.
    // One with a symbol table but no usable hash table has an unknown count and stays unread.
    const auto count = symbols ? symbol_count(segments, elf_class, hash, gnu_hash)
                               : std::optional<std::uint64_t>(0);
    // The cap also keeps the products below small and the index within the int that gelf_getsym
    // takes.
    if (!count || *count > (1U << 24))
        return view;
    const std::size_t symbol_size = ::gelf_fsize(elf, ELF_T_SYM, 1, EV_CURRENT);
    Elf_Data *table_data =
        *count == 0 ? nullptr : segments.at(*symbols, *count * symbol_size, ELF_T_SYM);
    // The version table runs parallel to the symbol table, with 2 bytes for each symbol, so the
    // same index serves both.
    Elf_Data *version_data =
        *count == 0 || !versions ? nullptr : segments.at(*versions, *count * 2, ELF_T_HALF);
    // A version table that is named but unreadable fails the object. Treating its symbols as
    // unversioned would let hidden ones pass as found.
    if (*count > 0 && (table_data == nullptr || (versions && version_data == nullptr)))
        return view;
    for (std::uint64_t i = 0; i < *count; ++i) {
        GElf_Sym symbol{};
        if (::gelf_getsym(table_data, static_cast<int>(i), &symbol) == nullptr)
            return view;
        std::optional<std::uint16_t> version;
        if (version_data != nullptr)
            version = static_cast<const std::uint16_t *>(version_data->d_buf)[i];
        if (!dlsym_takes(symbol, version))
            continue;
        const auto name = string_at(symbol.st_name);
        if (name && name->starts_with("pam_sm_"))
            view.functions.insert(*name);
    }
    view.read = true;
    return view;
}

// What a program printed and how it ended.
struct Finished {
    bool exited = false; // of itself, in time, with an exit status
    int status = 0;
    std::string out;
    std::string err;
};

// One mebibyte for each stream. Reaching it makes the run count as not ended well, so a shortened
// answer is never parsed.
constexpr std::size_t kOutputLimit = std::size_t{1} << 20;
constexpr int kTraceSeconds = 20;

// Gives up every privilege but reading any file: an application run by
// root reads a module whatever its mode, and the loader's trace is to see
// what that application sees. Async-signal-safe: runs between fork and exec.
bool become_reader_only()
{
    constexpr uid_t kNobody = 65534;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    if (::geteuid() != 0)
        return true; // already unprivileged: what it reads is what it reads
    // KEEPCAPS must come first, or the change of user would empty the permitted set that capset
    // draws on below. Groups go before the user, because giving up user 0 takes away the right to
    // change them.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> data{};
    // A capability must be both permitted and inheritable before it can be raised as ambient, and
    // the ambient set is what carries it through exec for a user other than root.
    data[0].effective = data[0].permitted = data[0].inheritable = 1U << CAP_DAC_READ_SEARCH;
    return ::syscall(SYS_capset, &header, data.data()) == 0 &&
           ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) == 0;
}

// Runs `argv` with `environment` alone, as a reader only, from "/", with
// nothing on its input; what it prints is kept up to a limit, and one that
// does not end in time is killed.
Finished run_reader(const std::vector<std::string> &argv,
                    const std::vector<std::string> &environment)
{
    Finished finished;
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if (::pipe2(out.data(), O_CLOEXEC) != 0)
        return finished;
    FileDescriptor out_read(out[0]);
    // Optional, so that the parent can give up its write end by itself, before this function
    // returns.
    std::optional<FileDescriptor> out_write(std::in_place, out[1]);
    if (::pipe2(err.data(), O_CLOEXEC) != 0)
        return finished;
    FileDescriptor err_read(err[0]);
    std::optional<FileDescriptor> err_write(std::in_place, err[1]);
    // Built before the fork, so the child need not allocate. The pointers reach into argv and
    // environment, which must stay unchanged until the exec.
    std::vector<char *> args, env;
    for (const auto &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto &entry : environment)
        env.push_back(const_cast<char *>(entry.c_str()));
    env.push_back(nullptr);
    // Output written so far leaves first, or a child that failed before
    // its exec would write it again.
    std::cout.flush();
    (void)std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return finished;
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // dup2 leaves close-on-exec off on the new descriptors 0, 1 and 2, while the pipe ends
        // they come from still close at the exec.
        if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(out[1], 1) < 0 ||
            ::dup2(err[1], 2) < 0 || ::chdir("/") != 0 || !become_reader_only())
            ::_exit(127);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    // While the parent holds a write end, its reads never reach end of file and the loop below
    // would run until its time is up.
    out_write.reset();
    err_write.reset();
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    std::array<pollfd, 2> waiting = {{{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}}};
    std::array<std::string *, 2> into = {&finished.out, &finished.err};
    bool in_time = true;
    while (waiting[0].fd >= 0 || waiting[1].fd >= 0) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Whole seconds are compared, so the limit falls between 19 and 20 seconds. A start at
        // 100.9 and a check at 120.0 differ by 20 and leave nothing.
        const long left = (kTraceSeconds - (now.tv_sec - start.tv_sec)) * 1000;
        if (left <= 0) {
            in_time = false;
            break;
        }
        const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            in_time = false;
            break;
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].fd < 0 || waiting[i].revents == 0)
                continue;
            std::array<char, 4096> buffer{};
            const ssize_t got = ::read(waiting[i].fd, buffer.data(), buffer.size());
            // Once the limit is reached, further bytes are read and dropped, so the child does not
            // block on a full pipe.
            if (got > 0 && into[i]->size() < kOutputLimit)
                into[i]->append(buffer.data(), static_cast<std::size_t>(got));
            else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                waiting[i].fd = -1;
        }
    }
    if (!in_time)
        (void)::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return finished;
    // A child that failed before its exec still exits by itself, with status 127. It passes here,
    // and trace() turns it down by its status.
    finished.exited = in_time && WIFEXITED(status) && finished.out.size() < kOutputLimit &&
                      finished.err.size() < kOutputLimit;
    finished.status = WEXITSTATUS(status);
    return finished;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// What a trace told: every object mapped (by the name it was asked for,
// where that was not a path), and whether the preloaded module took.
struct Trace {
    Loading loading = Loading::NotKnown;
    std::string why;
    std::vector<std::string> objects;           // paths, in the loader's order
    std::map<std::string, std::string> by_name; // needed name -> path
};

// The loader's trace of libpam with `preloads` (the module last) preloaded
// into it, its bindings all made now as dlopen's RTLD_NOW makes them.
Trace trace(const Loader &loader, const std::vector<std::string> &preloads)
{
    // The result starts as NotKnown, and only the last branches change that. The module is the
    // last of `preloads`, which must not be empty.
    Trace result;
    // The loader takes one list parted by colons, such as "/a/x.so:/b/y.so".
    std::string list;
    for (const auto &file : preloads)
        list += (list.empty() ? "" : ":") + file;
    // The first variable makes the loader list what it maps instead of starting the program.
    // LD_WARN together with LD_BIND_NOW makes it report unresolved symbols as well, functions
    // included.
    const Finished run = run_reader({loader.program, "--preload", list, loader.libpam},
                                    {"LD_TRACE_LOADED_OBJECTS=1", "LD_BIND_NOW=1", "LD_WARN=1"});
    if (!run.exited) {
        result.why = "the loader " + loader.program + " could not be run, or did not end";
        return result;
    }
    const std::string &module = preloads.back();
    std::string refused; // a failure the loader names
    // A line it printed that is not understood: a name can carry a line end
    // and make lines of its own, so then nothing it said is taken at its
    // word.
    bool understood = true;
    std::string unclear;
    for (const auto &line : lines_of(run.out)) {
        static constexpr std::string_view kNotFound = " => not found";
        const auto start = line.find_first_not_of('\t');
        if (start == std::string::npos) {
            understood = false;
            continue;
        }
        const std::string_view text = std::string_view(line).substr(start);
        if (ends_with(text, kNotFound)) {
            if (refused.empty())
                refused = "the library " +
                          std::string(text.substr(0, text.size() - kNotFound.size())) +
                          " is not found where the loader looks";
            continue;
        }
        // Searched from the end, since the path itself may hold the same characters.
        const auto address = text.rfind(" (0x");
        if (address == std::string_view::npos || !ends_with(text, ")")) {
            understood = false;
            unclear = line;
            continue;
        }
        const std::string_view named = text.substr(0, address);
        // For "libc.so.6 => /lib/libc.so.6 (0x7f00)" the path is what follows the 4 characters of
        // the arrow, and by_name maps libc.so.6 to it. A line without an arrow, as for a preloaded
        // path, goes into the objects alone.
        const auto arrow = named.find(" => ");
        const std::string path(arrow == std::string_view::npos ? named : named.substr(arrow + 4));
        if (path.empty() || path.front() != '/')
            continue; // the kernel's vDSO, which no file holds
        result.objects.push_back(path);
        if (arrow != std::string_view::npos)
            result.by_name[std::string(named.substr(0, arrow))] = path;
    }
    for (const auto &line : lines_of(run.err)) {
        static constexpr std::string_view kUndefined = "undefined symbol: ";
        const std::string preload_failure = "ERROR: ld.so: object '" + module + "' from --preload";
        if (starts_with(line, preload_failure)) {
            // Takes the reason out of the parentheses: "... cannot be preloaded (invalid ELF
            // header): ignored." gives "invalid ELF header". This one replaces a reason noted
            // earlier, while the other branches keep the first.
            const auto open = line.find(" (", preload_failure.size());
            const auto close = line.rfind("): ignored.");
            refused = open != std::string::npos && close != std::string::npos && close > open
                          ? line.substr(open + 2, close - open - 2)
                          : "the loader refuses it";
        } else if (starts_with(line, kUndefined)) {
            if (refused.empty())
                refused = "undefined symbol " + line.substr(kUndefined.size());
        } else if (const auto at = line.find(": version `");
                   at != std::string::npos && line.find("' not found") != std::string::npos) {
            // Drops the leading name of the object and keeps the library with its message: "/m.so:
            // /lib/libc.so.6: version `X' not found" becomes "/lib/libc.so.6: version `X' not
            // found".
            if (refused.empty())
                refused = line.substr(line.rfind(": ", at - 1) + 2);
        } else {
            understood = false;
            unclear = line;
        }
    }
    // A refusal counts only if every line was understood, and then whatever the exit status. Loads
    // asks for more: no refusal, status 0 and the module listed under exactly the path given. A
    // relative path is never listed, so it cannot reach Loads.
    if (understood && !refused.empty()) {
        result.loading = Loading::DoesNotLoad;
        result.why = refused;
        for (auto &ch : result.why)
            if (ch == '\t')
                ch = ' ';
    } else if (!understood || run.status != 0 ||
               std::find(result.objects.begin(), result.objects.end(), module) ==
                   result.objects.end()) {
        result.why = "the loader's answer is not understood" +
                     (unclear.empty() ? std::string() : ": " + unclear);
    } else {
        result.loading = Loading::Loads;
    }
    return result;
}

// Refuses control characters, above all the line end that would split one name into two lines.
// Bytes from 0x80 up pass, so UTF-8 names are accepted.
bool printable(const std::string &name)
{
    return std::none_of(name.begin(), name.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// What dlsym on the module's handle finds: the module and, breadth first,
// every library it needs, as the trace mapped them (libpam, which loaded
// them, among them). False where one of them cannot be read or placed.
bool functions_in_scope(const std::string &module, const Trace &traced, const std::string &libpam,
                        std::set<std::string> &out)
{
    std::map<std::string, std::string> by_soname;
    std::map<std::string, DynamicView> views;
    std::vector<std::string> objects = traced.objects;
    // The trace leaves out the program it was run on, here libpam, so it is added by hand. A
    // module that needs libpam.so.0 then finds it by its soname.
    objects.push_back(libpam);
    for (const auto &object : objects) {
        DynamicView view = read_dynamic(object);
        // emplace keeps the first object of a soname, in the loader's order.
        if (!view.soname.empty())
            by_soname.emplace(view.soname, object);
        views.emplace(object, std::move(view));
    }
    std::vector<std::string> queue = {module};
    std::set<std::string> seen = {module};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const auto view = views.find(queue[next]);
        // One unreadable object fails the whole walk. `out` may hold some names by then and is
        // complete only when the function returns true.
        if (view == views.end() || !view->second.read)
            return false;
        out.insert(view->second.functions.begin(), view->second.functions.end());
        for (const auto &name : view->second.needed) {
            std::string path;
            // A needed name with a slash is a path already. Others are looked up first under the
            // name the loader was asked for, then by soname.
            if (name.find('/') != std::string::npos)
                path = name;
            else if (const auto by_name = traced.by_name.find(name);
                     by_name != traced.by_name.end())
                path = by_name->second;
            else if (const auto by_so = by_soname.find(name); by_so != by_soname.end())
                path = by_so->second;
            else
                return false;
            // `seen` keeps libraries that need each other from being queued again and again.
            if (seen.insert(path).second)
                queue.push_back(path);
        }
    }
    return true;
}

struct DebianArchitecture {
    const char *name;
    const char *triplet;
    const char *loader;
};

// The size must match the number of rows: missing rows would be filled with null pointers, from
// which loader_of would build strings.
constexpr std::array<DebianArchitecture, 10> kArchitectures = {{
    {"amd64", "x86_64-linux-gnu", "/lib64/ld-linux-x86-64.so.2"},
    {"i386", "i386-linux-gnu", "/lib/ld-linux.so.2"},
    {"x32", "x86_64-linux-gnux32", "/libx32/ld-linux-x32.so.2"},
    {"arm64", "aarch64-linux-gnu", "/lib/ld-linux-aarch64.so.1"},
    {"armhf", "arm-linux-gnueabihf", "/lib/ld-linux-armhf.so.3"},
    {"armel", "arm-linux-gnueabi", "/lib/ld-linux.so.3"},
    {"ppc64el", "powerpc64le-linux-gnu", "/lib64/ld64.so.2"},
    {"s390x", "s390x-linux-gnu", "/lib/ld64.so.1"},
    {"riscv64", "riscv64-linux-gnu", "/lib/ld-linux-riscv64-lp64d.so.1"},
    {"mips64el", "mips64el-linux-gnuabi64", "/lib64/ld.so.1"},
}};

// x32 is tested before amd64 and armhf before armel, since the second test of each pair is true
// for both. Each name here needs its row in kArchitectures, or native_loader returns an empty
// Loader.
constexpr std::string_view kNativeArchitecture =
#if defined(__x86_64__) && defined(__ILP32__)
    "x32";
#elif defined(__x86_64__)
    "amd64";
#elif defined(__i386__)
    "i386";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    "armhf";
#elif defined(__arm__)
    "armel";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "ppc64el";
#elif defined(__s390x__)
    "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "mips64el";
#else
#error "the dynamic loader of this architecture is not known"
#endif

bool is_file(const std::string &path)
{
    struct stat status {
    };
    // stat follows links, which matters because libpam.so.0 is commonly a link to the versioned
    // file.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Loader loader_of(const DebianArchitecture &architecture)
{
    const std::string triplet = architecture.triplet;
    std::string libpam = "/lib/" + triplet + "/libpam.so.0";
    // /lib is preferred, and /usr/lib is used only where the file is there alone. If neither has
    // it, the /lib path stays, so the result does not prove that the file exists.
    if (!is_file(libpam) && is_file("/usr" + libpam))
        libpam = "/usr" + libpam;
    return {architecture.name, triplet, architecture.loader, libpam};
}

} // namespace

Loader native_loader()
{
    for (const auto &architecture : kArchitectures)
        if (architecture.name == kNativeArchitecture)
            return loader_of(architecture);
    return {};
}

std::vector<Loader> installed_loaders()
{
    // The native loader always comes first and is not checked for presence. The others are listed
    // only if both their loader and their libpam are installed.
    std::vector<Loader> loaders = {native_loader()};
    for (const auto &architecture : kArchitectures) {
        Loader loader = loader_of(architecture);
        if (architecture.name != kNativeArchitecture && is_file(loader.program) &&
            is_file(loader.libpam))
            loaders.push_back(std::move(loader));
    }
    return loaders;
}

// Goes from cheap checks to costly ones and stops at the first that settles the matter, with `why`
// giving the reason. `functions` may be relied on only where functions_known is true.
ModuleFile inspect_module(const std::string &path, const Loader &loader,
                          const std::vector<std::string> &loaded_before)
{
    ModuleFile module;
    {
        // The block closes the file before the loader is run on the same path.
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
        // Checked before the trace, because the loader maps the file and could die of SIGBUS on
        // one that is cut short.
        if (!whole(elf, file.size())) {
            module.cut = true;
            module.why = "cut short: shorter than its own headers say";
            return module;
        }
    }
    module.loading = Loading::NotKnown;
    // The loader's list of preloads is split at spaces and colons, and its
    // answer is read a line a name.
    if (path.find_first_of(" :") != std::string::npos || !printable(path)) {
        module.why = "its path holds a character the loader's answer cannot carry";
        return module;
    }
    Trace traced = trace(loader, {path});
    // Only a clear refusal is tried again, now with the earlier modules preloaded ahead of this
    // one. If that loads, the result stays NotKnown, and otherwise the verdict of the module on
    // its own stands.
    if (traced.loading == Loading::DoesNotLoad && !loaded_before.empty()) {
        // A library an earlier line's module brought is found by its name;
        // whether its symbols are in reach depends on how libpam opened
        // that module, which the trace cannot show.
        std::vector<std::string> preloads = loaded_before;
        preloads.push_back(path);
        if (trace(loader, preloads).loading == Loading::Loads) {
            module.why = "it loads only with what an earlier line's module brings (" + traced.why +
                         " on its own)";
            return module;
        }
    }
    module.loading = traced.loading;
    module.why = traced.why;
    if (traced.loading != Loading::Loads)
        return module;
    for (const auto &object : traced.objects)
        if (object != path)
            module.libraries.push_back(object);
    // A line end in a name could have forged lines of the trace. Every path in by_name is also in
    // objects, so only its keys remain to be checked.
    const bool names_readable =
        std::all_of(traced.objects.begin(), traced.objects.end(), printable) &&
        std::all_of(traced.by_name.begin(), traced.by_name.end(),
                    [](const auto &named) { return printable(named.first); });
    module.functions_known =
        names_readable && functions_in_scope(path, traced, loader.libpam, module.functions);
    // The module still counts as loading; only the list of its functions is in doubt.
    if (!module.functions_known)
        module.why = "the dynamic symbols of it or a library it needs cannot be read";
    return module;
}

} // namespace tervanauth::admin
