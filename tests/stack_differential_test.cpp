// The service check against libpam itself: random stacks of pam_permit,
// pam_deny, modules that do not exist, modules in the shapes the dynamic
// loader takes otherwise than a reading by hand, and the module (every control form,
// case variants, comments, blank lines, continuations, lines past 1,023
// bytes, NUL bytes, CRLF, and a second file by include, substack or
// @include, directly or through a chain of includes to the depth limit, or a
// missing one), each run through the real libpam of the machine for a user
// the module refuses and one it grants, and judged by the check as that
// libpam reads it.
//
// TERVAN_STACK_CASES (default 300) and TERVAN_STACK_SEED (default 1) choose
// the run; the counts are printed.
#include "sandbox.h"
#include "stack/module_file.h"
#include "stack/service_check.h"

#include <gtest/gtest.h>

#include <security/_pam_types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using tervanauth::admin::check_service;
using tervanauth::admin::Severity;
using tervanauth::testing::HostRun;
using tervanauth::testing::module_path;
using tervanauth::testing::Sandbox;

// The machine's libpam, with the sandbox's service directory for includes.
tervanauth::admin::Libpam machine_libpam(const std::string &pam_dir)
{
    tervanauth::admin::Libpam libpam;
    libpam.module_dir = PAM_MODULE_DIR;
    // Root's files, and the build's own (the module under test, which the
    // package build runs as root in a tree its builder owns).
    struct stat module {
    };
    libpam.owner = ::stat(module_path().c_str(), &module) == 0 ? module.st_uid : ::geteuid();
    libpam.include_dir = pam_dir;
    libpam.vendor_dir = pam_dir + "/vendor";
    return libpam;
}

long setting(const char *name, long fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::stol(value) : fallback;
}

// Whether the hosts run under a wrapper (valgrind), whose loader sees
// another CPU and platform than the machine's own: the loader's shapes are
// the native loader's, and are not placed there.
bool hosts_wrapped()
{
    return std::getenv("TERVAN_TEST_WRAPPER") != nullptr;
}

// The loader's own --help.
std::string loader_help()
{
    const std::string command = tervanauth::admin::native_loader().program + " --help";
    std::unique_ptr<FILE, int (*)(FILE *)> help(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    for (int c; help && (c = std::fgetc(help.get())) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// Whether the loader looks in a tls/ subdirectory of each library directory
// (Debian 12's does), from its --help.
bool searches_tls()
{
    return loader_help().find("\n  tls (supported, searched)") != std::string::npos;
}

// The first glibc-hwcaps subdirectory the loader searches on this machine,
// from its own --help; empty where it searches none.
std::string searched_hwcaps_subdirectory()
{
    const std::string text = loader_help();
    // Only its own section: the legacy subdirectories after it (tls/) are
    // not under glibc-hwcaps/.
    std::istringstream lines(text);
    bool in_section = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Subdirectories of glibc-hwcaps directories"))
            in_section = true;
        else if (line.empty())
            in_section = false;
        else if (const auto at = line.find(" (supported, searched)");
                 in_section && at != std::string::npos)
            return line.substr(line.find_first_not_of(' '), at - line.find_first_not_of(' '));
    }
    return "";
}

// The modules of loader_shapes.c laid out under `root`, each in a directory
// of its own as pam_permit.so (what it does where libpam calls it), with the
// libraries it finds or misses beside it; and two as the gate, in
// gate_undefined/ and gate_no_sections/. Returns the shapes' directories,
// and whether libpam loads each.
std::vector<std::pair<std::string, bool>> place_loader_shapes(const std::filesystem::path &root)
{
    const std::string built = TERVAN_SHAPE_DIR;
    const auto place = [&](const std::string &file, const std::filesystem::path &to,
                           const std::function<void(std::string &)> &change = {}) {
        std::ifstream in(built + "/" + file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_GT(bytes.size(), 64U) << file;
        if (change && bytes.size() > 64)
            change(bytes);
        std::filesystem::create_directories(to.parent_path());
        std::ofstream(to, std::ios::binary) << bytes;
    };
    // No section headers: the loader reads the program headers only.
    const auto without_sections = [](std::string &elf) {
        const bool wide = elf[4] == 2;
        for (std::size_t at :
             wide ? std::vector<std::size_t>{0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x3c,
                                             0x3d, 0x3e, 0x3f}
                  : std::vector<std::size_t>{0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33})
            elf[at] = 0;
    };
    const auto other_class = [](std::string &elf) { elf[4] = elf[4] == 2 ? 1 : 2; };
    const auto module = [&](const char *shape) { return root / shape / "pam_permit.so"; };
    place("shape_plain.so", module("no_sections"), without_sections);
    place("shape_untyped.so", module("untyped"));
    place("shape_constructed.so", module("constructed"));
    place("shape_undefined.so", module("undefined"));
    place("shape_in_library.so", module("in_library"));
    place("shape_library_function.so", root / "in_library" / "lib" / "shape_library_function.so");
    place("shape_two_down.so", module("two_down"));
    place("shape_helper_calls.so", root / "two_down" / "two" / "shape_helper_calls.so");
    place("shape_braced.so", module("braced"));
    place("shape_helper.so", root / "braced" / "braced" / "shape_helper.so");
    place("shape_wrong_class.so", module("wrong_class"));
    place("shape_helper.so", root / "wrong_class" / "wrong" / "shape_helper.so", other_class);
    place("shape_needs_version.so", module("needs_version"));
    place("shape_versioned_old.so", root / "needs_version" / "ver" / "shape_versioned.so");
    place("shape_undefined.so", root / "gate_undefined" / "pam_tervanauth.so");
    place("shape_plain.so", root / "gate_no_sections" / "pam_tervanauth.so", without_sections);
    std::vector<std::pair<std::string, bool>> shapes = {
        {"no_sections", true}, {"untyped", true},      {"constructed", true},
        {"in_library", true},  {"braced", true},       {"undefined", false},
        {"two_down", false},   {"wrong_class", false}, {"needs_version", false}};
    if (const std::string hwcaps = searched_hwcaps_subdirectory(); !hwcaps.empty()) {
        place("shape_hwcaps.so", module("hwcaps"));
        place("shape_helper.so",
              root / "hwcaps" / "hw" / "glibc-hwcaps" / hwcaps / "shape_helper.so");
        shapes.emplace_back("hwcaps", true);
    }
    if (searches_tls()) {
        place("shape_hwcaps.so", module("tls"));
        place("shape_helper.so", root / "tls" / "hw" / "tls" / "shape_helper.so");
        shapes.emplace_back("tls", true);
    }
    // $PLATFORM in a RUNPATH is the kernel's AT_PLATFORM string.
    if (const auto *platform = reinterpret_cast<const char *>(::getauxval(AT_PLATFORM))) {
        place("shape_platform.so", module("platform"));
        place("shape_helper.so", root / "platform" / platform / "shape_helper.so");
        shapes.emplace_back("platform", true);
    }
    // One that loads only after the line before it has loaded another that
    // brings its library: that order is the stack's.
    place("shape_earlier.so", module("earlier"));
    place("shape_helper.so", root / "earlier" / "early" / "shape_helper.so");
    place("shape_later.so", module("later"));
    return shapes;
}

class StackWriter
{
  public:
    // `shapes`: modules in the loader's shapes, which act as pam_permit.so
    // where libpam loads them.
    StackWriter(unsigned seed, std::string module, std::string pam_dir,
                std::vector<std::string> shapes = {})
        : random_(seed), module_(std::move(module)), pam_dir_(std::move(pam_dir)),
          shapes_(std::move(shapes))
    {
    }

    // How many files "chain1", "chain2" ... lead to the second file when a
    // line includes "chain1": around libpam 1.7's limit of 16.
    int chain_length() { return chain_length_; }

    // The service and the second file's text.
    std::pair<std::string, std::string> stacks()
    {
        const int main_lines = pick(1, 6);
        const int second_lines = pick(0, 4);
        // Mostly one listing of the module, in either file; now and then two.
        const int total = main_lines + second_lines;
        std::vector<bool> module_at(static_cast<std::size_t>(total), false);
        if (chance(90))
            module_at[static_cast<std::size_t>(pick(0, total - 1))] = true;
        if (chance(8))
            module_at[static_cast<std::size_t>(pick(0, total - 1))] = true;
        std::string service;
        std::string second;
        bool included = false;
        for (int i = 0; i < total; ++i) {
            const bool in_second = i >= main_lines;
            std::string &text = in_second ? second : service;
            text += noise();
            if (!in_second && !included && !module_at[static_cast<std::size_t>(i)] && chance(30)) {
                included = true;
                text += decorated(include_line());
                continue;
            }
            text += decorated(module_line(module_at[static_cast<std::size_t>(i)]));
        }
        if (!included && second_lines > 0)
            service += decorated(include_line());
        service += noise();
        return {service, second};
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <typename T> const T &one_of(const std::vector<T> &choices)
    {
        return choices[static_cast<std::size_t>(pick(0, static_cast<int>(choices.size()) - 1))];
    }

    std::string type_word()
    {
        static const std::vector<std::string> kTypes = {"auth", "auth", "auth",  "auth",
                                                        "AUTH", "Auth", "-auth", "-AUTH"};
        return one_of(kTypes);
    }

    std::string control()
    {
        static const std::vector<std::string> kWords = {
            "required",   "requisite", "sufficient", "optional",   "Required",
            "SUFFICIENT", "Requisite", "optional",   "sufficient", "required"};
        if (chance(65))
            return one_of(kWords);
        static const std::vector<std::string> kValues = {"success",     "success",       "auth_err",
                                                         "default",     "default",       "ignore",
                                                         "perm_denied", "module_unknown"};
        static const std::vector<std::string> kActions = {"ok",    "done", "bad", "die", "ignore",
                                                          "reset", "1",    "2",   "3",   "ok"};
        std::string bracket = "[";
        const int pairs = pick(1, 3);
        static const std::vector<std::string> kOnSuccess = {"ok", "ok", "done", "1", "2", "ignore"};
        for (int i = 0; i < pairs; ++i) {
            const std::string &value = one_of(kValues);
            bracket += (i > 0 ? " " : "") + value + "=" +
                       (value == "success" ? one_of(kOnSuccess) : one_of(kActions));
        }
        if (chance(15))
            bracket += " default=" + one_of(kActions) + " default=" + one_of(kActions);
        return bracket + "]";
    }

    std::string module_line(bool the_module)
    {
        if (!the_module && chance(10))
            return "account " + control() + " pam_permit.so";
        std::string module = the_module ? module_ : (chance(65) ? "pam_permit.so" : "pam_deny.so");
        if (!the_module && chance(4))
            module = "/nonexistent/security/" + module;
        else if (!the_module && !shapes_.empty() && chance(15))
            module = one_of(shapes_);
        return type_word() + " " + control() + " " + module;
    }

    std::string include_line()
    {
        std::string target = pam_dir_ + "/second";
        if (chance(6))
            target = pam_dir_ + "/missing";
        else if (chance(8))
            target = pam_dir_ + "/chain1";
        switch (pick(0, 2)) {
        case 0:
            return type_word() + " include " + target;
        case 1:
            return type_word() + " substack " + target;
        default:
            return "@include " + target;
        }
    }

    std::string noise()
    {
        std::string text;
        while (chance(20))
            text += one_of(std::vector<std::string>{"\n", "# a comment\n", "   \n", "\t# x \\\n"});
        return text;
    }

    // A line as a person might have written it: continued over physical
    // lines (with white space after the backslash, blank and comment lines
    // inside), with a comment after it, which may itself end in a backslash.
    std::string decorated(const std::string &line)
    {
        std::string text = line;
        if (chance(30)) {
            std::vector<std::size_t> spaces;
            for (std::size_t i = 0; i < text.size(); ++i)
                if (text[i] == ' ')
                    spaces.push_back(i);
            if (!spaces.empty()) {
                const std::size_t at = one_of(spaces);
                std::string between = "\\";
                if (chance(40))
                    between += one_of(std::vector<std::string>{" ", "\t", "  "});
                between += "\n";
                if (chance(40))
                    between += one_of(std::vector<std::string>{"\n", "# inside\n", "  \n"});
                text = text.substr(0, at) + " " + between + text.substr(at + 1);
            }
        }
        if (chance(20))
            text += one_of(std::vector<std::string>{" # note", " # note \\", "# x"});
        // Past 1.5's 1,023-byte read: what follows the cut is a line of its
        // own there, arguments in 1.7.
        if (chance(2))
            text += " " + std::string(static_cast<std::size_t>(pick(960, 1040)), 'a') +
                    " auth sufficient pam_permit.so";
        // A NUL byte, which ends what each release sees of the line in its
        // own way, before or after a backslash.
        if (chance(2)) {
            const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(text.size())));
            text.insert(at, 1, '\0');
        }
        return text + (chance(2) ? "\r\n" : "\n");
    }

    std::mt19937 random_;
    std::string module_;
    std::string pam_dir_;
    std::vector<std::string> shapes_;
    int chain_length_ = pick(14, 17);
};

bool is_bypass_error(const tervanauth::admin::Finding &finding)
{
    return finding.severity == Severity::Error &&
           (finding.code == "bypass" || finding.code == "weak-control" ||
            finding.code == "refusal-ignored" || finding.code == "refusal-reset");
}

struct Tally {
    std::mutex lock;
    std::map<std::string, int> counts;
    std::vector<std::string> disagreements;
};

void run_cases(Tally &tally, long first, long step, long cases, unsigned seed)
{
    Sandbox sandbox;
    const std::string table = (sandbox.root() / "local.tab").string();
    const std::string pam_dir = (sandbox.root() / "pam.d").string();
    // One link for the host under the program's name, made once.
    std::ofstream(pam_dir + "/jumps") << "auth [success=2 default=ignore] pam_permit.so\n"
                                         "auth optional pam_permit.so\n";
    std::vector<std::string> shapes;
    if (!hosts_wrapped()) {
        for (const auto &[shape, loads] : place_loader_shapes(sandbox.root() / "shapes"))
            shapes.push_back((sandbox.root() / "shapes" / shape / "pam_permit.so").string());
        shapes.push_back((sandbox.root() / "shapes" / "earlier" / "pam_permit.so").string());
    }
    sandbox.run(tervanauth::testing::HostCall{});
    const std::string host = (sandbox.root() / "bin" / "monitor").string();
    for (long i = first; i < cases; i += step) {
        const std::string second = pam_dir + "/second";
        StackWriter writer(seed * 1'000'003U + static_cast<unsigned>(i),
                           module_path() + " " + table, pam_dir, shapes);
        const auto [service, second_text] = writer.stacks();
        std::ofstream(pam_dir + "/stack", std::ios::binary) << service;
        std::ofstream(second, std::ios::binary) << second_text;
        for (int link = 1; link <= writer.chain_length(); ++link)
            std::ofstream(pam_dir + "/chain" + std::to_string(link))
                << (link < writer.chain_length()
                        ? "auth include " + pam_dir + "/chain" + std::to_string(link + 1) + "\n"
                        : "auth include " + second + "\n");

        const auto result_for = [&](const char *user) {
            const HostRun run = sandbox.run_command({host, "--user", user, pam_dir, "stack"});
            return run.result;
        };
        const int refused = result_for("carol");
        const int granted = result_for("alice");
        const auto checked = check_service(pam_dir + "/stack", machine_libpam(pam_dir));
        bool errors = false;
        bool bypass = false;
        std::string codes;
        for (const auto &[file, finding] : checked.findings) {
            errors = errors || finding.severity == Severity::Error;
            bypass = bypass || is_bypass_error(finding);
            codes += " " + finding.code;
        }
        const bool refused_in = refused == PAM_SUCCESS;
        const bool granted_in = granted == PAM_SUCCESS;
        std::string disagreement;
        if (!errors && refused_in)
            disagreement = "no error, yet the refused user gets in";
        else if (!refused_in && granted_in && bypass)
            disagreement = "a bypass error where libpam holds";
        else if (checked.lists_module && bypass != refused_in)
            disagreement = "the check's walk and libpam's differ";
        std::lock_guard<std::mutex> held(tally.lock);
        ++tally.counts["stacks"];
        for (const auto &[file, finding] : checked.findings)
            ++tally.counts["finding " + finding.code];
        ++tally.counts[std::string("libpam: refused user ") + (refused_in ? "in" : "out") +
                       ", granted user " + (granted_in ? "in" : "out")];
        ++tally.counts[std::string("check: ") + (bypass   ? "bypass error"
                                                 : errors ? "other error"
                                                          : "no error")];
        if (!disagreement.empty()) {
            ++tally.counts["disagreements"];
            tally.disagreements.push_back("case " + std::to_string(i) + ": " + disagreement +
                                          " (refused " + std::to_string(refused) + ", granted " +
                                          std::to_string(granted) + ", findings:" + codes +
                                          ")\n--- service\n" + service + "--- second\n" +
                                          second_text);
        }
    }
}

TEST(StackDifferentialTest, TheCheckAgreesWithLibpamOnRandomStacks)
{
    const long cases = setting("TERVAN_STACK_CASES", 300);
    const auto seed = static_cast<unsigned>(setting("TERVAN_STACK_SEED", 1));
    const long threads = std::max(1L, std::min<long>(8, std::thread::hardware_concurrency()));
    Tally tally;
    std::vector<std::thread> workers;
    for (long t = 0; t < threads; ++t)
        workers.emplace_back([&, t] { run_cases(tally, t, threads, cases, seed); });
    for (auto &worker : workers)
        worker.join();
    std::cout << "seed " << seed << "\n";
    for (const auto &[what, count] : tally.counts)
        std::cout << what << ": " << count << "\n";
    EXPECT_EQ(tally.counts["stacks"], cases);
    for (std::size_t i = 0; i < std::min<std::size_t>(5, tally.disagreements.size()); ++i)
        ADD_FAILURE() << tally.disagreements[i];
}

// The stacks that once checked clean while libpam let a refused user in,
// and their sound twins, through libpam and the check alike. Where the two
// releases read the bytes apart, each has its own answer; the machine's
// libpam gives the one that must hold here.
TEST(StackDifferentialTest, FixedStacksAndTheirTwins)
{
    struct Case {
        const char *what;
        std::string service; // MOD stands for the module and its table
        bool in_1_5;         // the refused user gets in through Linux-PAM 1.5
        bool in_1_7;         // ... through 1.7
        // libpam reads memory it does not own on this stack: where the
        // allocator does not hide that (a sanitizer's), the host crashes.
        bool may_crash = false;
    };
    Sandbox sandbox;
    const std::string pam_dir = (sandbox.root() / "pam.d").string();
    const std::string mod = module_path() + " " + (sandbox.root() / "local.tab").string();
    std::ofstream(pam_dir + "/sound") << "auth required pam_permit.so\n";
    std::ofstream(pam_dir + "/no_name") << "auth requisite /\n";
    for (int link = 1; link <= 16; ++link)
        std::ofstream(pam_dir + "/chain" + std::to_string(link))
            << (link < 16 ? "auth include " + pam_dir + "/chain" + std::to_string(link + 1) + "\n"
                          : std::string("auth sufficient pam_permit.so\n"));
    // A reset inside a substack goes back to the verdict the substack began
    // with, at each level: the deepest here begins after a success.
    std::ofstream(pam_dir + "/resets")
        << "auth required " << mod << "\nauth [default=reset] pam_permit.so\n";
    for (int level = 1; level <= 15; ++level)
        std::ofstream(pam_dir + "/deep" + std::to_string(level))
            << (level == 14 ? "auth optional pam_permit.so\n" : "")
            << (level < 15 ? "auth substack " + pam_dir + "/deep" + std::to_string(level + 1) + "\n"
                           : std::string("auth required ") + mod +
                                 "\nauth [default=reset] pam_permit.so\n");
    std::ofstream(pam_dir + "/jumps") << "auth [success=2 default=ignore] pam_permit.so\n"
                                         "auth optional pam_permit.so\n";
    sandbox.run(tervanauth::testing::HostCall{});
    const std::string host = (sandbox.root() / "bin" / "monitor").string();
    const std::string head = "auth optional pam_permit.so ";
    const std::string long_line =
        head + std::string(1023 - head.size(), 'x') + " auth sufficient pam_permit.so\n";
    const bool on_1_5 =
        tervanauth::admin::built_for_release() == tervanauth::admin::LibpamRelease::V1_5;
    using namespace std::string_literals;
    for (
        const Case &c : std::vector<Case>{
            {"white space after a backslash",
             "auth sufficient \\ \npam_permit.so\nauth required MOD\n", true, true},
            {"a module name libpam refuses in an included file fails that line alone",
             "auth sufficient pam_permit.so\nauth substack " + pam_dir +
                 "/no_name\nauth required MOD\n",
             true, true, true},
            {"a substack named by a path ending in \"/\" refuses the whole service",
             "auth sufficient pam_permit.so\nauth required MOD\nauth substack " + pam_dir + "/\n",
             false, false},
            {"twin: an include of the same directory reads no line",
             "auth include " + pam_dir + "/\nauth sufficient pam_permit.so\nauth required MOD\n",
             true, true},
            {"twin: in the service itself it refuses the whole service",
             "auth sufficient pam_permit.so\nauth required MOD\nauth requisite /\n", false, false},
            {"twin: no continuation", "auth sufficient\npam_permit.so\nauth required MOD\n", false,
             false},
            {"a blank line in a continuation",
             "auth sufficient \\\n\npam_permit.so\nauth required MOD\n", true, false},
            {"a comment line in a continuation",
             "auth sufficient \\\n# x\npam_permit.so\nauth required MOD\n", true, false},
            {"a blank line ends a continuation in 1.7",
             "auth optional pam_permit.so \\\n\nauth sufficient pam_permit.so\nauth required MOD\n",
             false, true},
            {"a comment line ends a continuation in 1.7",
             "auth optional pam_permit.so \\\n# note\nauth sufficient pam_permit.so\nauth required "
             "MOD\n",
             false, true},
            {"a line past 1,023 bytes", long_line + "auth required MOD\n", true, false},
            {"a line cut at its 1,023rd byte",
             head + std::string(1023 - head.size(), 'x') +
                 "auth sufficient pam_permit.so\nauth required MOD\n",
             true, false},
            {"a backslash after a NUL hides the next line in 1.7",
             "auth optional pam_permit.so\0 \\\nauth required MOD\n"s, false, true},
            {"a backslash before a NUL",
             "auth sufficient pam_permit.so \\\0x\nauth required MOD\n"s, true, true},
            {"a backslash ending a comment",
             "auth optional pam_permit.so # x \\\nauth sufficient pam_permit.so\nauth required "
             "MOD\n",
             true, true},
            {"twin: the comment continues nothing",
             "auth optional pam_permit.so # x \\\nauth required MOD\n", false, false},
            {"an upper-case type", "AUTH sufficient pam_permit.so\nauth required MOD\n", true,
             true},
            {"a mixed-case control", "auth Sufficient pam_permit.so\nauth required MOD\n", true,
             true},
            {"twin: after the module", "auth required MOD\nAUTH Sufficient pam_permit.so\n", false,
             false},
            {"sufficient before a substack", "auth sufficient pam_permit.so\nauth substack HOLDS\n",
             true, true},
            {"a jump over a substack",
             "auth [success=1 default=ignore] pam_permit.so\nauth substack HOLDS\nauth required "
             "pam_permit.so\n",
             true, true},
            {"twin: a jump over another substack",
             "auth [success=1 default=ignore] pam_permit.so\nauth substack SOUND\nauth required "
             "MOD\n",
             false, false},
            {"a reset after the module",
             "auth required MOD\nauth [default=reset] pam_permit.so\nauth required pam_permit.so\n",
             true, true},
            {"twin: the reset inside a substack", "auth required MOD\nauth substack SOUND\n", false,
             false},
            {"bad after the refusal goes on to a reset",
             "auth required MOD\nauth [default=bad] pam_deny.so\nauth [default=reset] "
             "pam_permit.so\nauth required pam_permit.so\n",
             true, true},
            {"twin: die ends the stack before the reset",
             "auth required MOD\nauth [default=die] pam_deny.so\nauth [default=reset] "
             "pam_permit.so\nauth required pam_permit.so\n",
             false, false},
            {"ok on a failure, then done: the failure is kept",
             "auth [success=ok default=ok] pam_deny.so\nauth sufficient pam_permit.so\nauth "
             "required MOD\n",
             false, false},
            {"two defaults, the first wins",
             "auth [success=ok default=ignore default=bad] MOD\nauth required pam_permit.so\n",
             true, true},
            {"twin: the first default bad",
             "auth [success=ok default=bad default=ignore] MOD\nauth required pam_permit.so\n",
             false, false},
            {"a jump on failure",
             "auth [success=ok default=1] pam_deny.so\nauth required MOD\nauth required "
             "pam_permit.so\n",
             true, true},
            {"twin: a jump on success",
             "auth [success=1 default=ok] pam_deny.so\nauth required MOD\nauth required "
             "pam_permit.so\n",
             false, false},
            {"a module that is not there jumps by its default",
             "auth [success=ok default=1] /nonexistent/security/pam_permit.so\nauth required "
             "MOD\nauth required pam_permit.so\n",
             true, true},
            {"twin: sufficient on a module that is not there",
             "auth sufficient /nonexistent/security/pam_permit.so\nauth required MOD\n", false,
             false},
            {"a jump number above INT_MAX",
             "auth [success=4294967294 default=bad] pam_permit.so\nauth required MOD\n", true,
             false},
            {"includes 16 deep", "auth include CHAIN\nauth required MOD\n", true, false},
            {"twin: a jump past the end of a substack stays in it",
             "auth substack JUMPS\nauth required MOD\nauth required pam_permit.so\n", false, false},
            {"twin: a jump of one over two substacks skips the first alone",
             "auth [success=1 default=ignore] pam_permit.so\nauth substack SOUND\nauth substack "
             "HOLDS\nauth required pam_permit.so\n",
             false, false},
            {"a tab and a vertical tab between a bracket's words",
             "auth [success=ok\tdefault=ignore\vdefault=bad] MOD\nauth required pam_permit.so\n",
             true, true},
            {"a form feed and a carriage return between a bracket's words",
             "auth [success=ok\fdefault=ignore\rdefault=bad] MOD\nauth required pam_permit.so\n",
             true, true},
            {"a reset in a substack goes back to the success before it",
             "auth optional pam_permit.so\nauth substack RESETS\n", true, true},
            {"twin: nothing before the substack to go back to", "auth substack RESETS\n", false,
             false},
            {"a reset 15 substacks deep goes back to its own level's start", "auth substack DEEP\n",
             true, true},
            {"a backslash right after a word is a space",
             "auth sufficient\\\npam_permit.so\nauth required MOD\n", true, true},
            {"a line of a backslash alone goes on",
             "auth sufficient \\\n\\\npam_permit.so\nauth required MOD\n", true, true},
            {"a tab after a backslash", "auth sufficient \\\t\npam_permit.so\nauth required MOD\n",
             true, true},
            {"white space around a bracket's = and before its end",
             "auth [success = ok default= ignore ] MOD\nauth required pam_permit.so\n", true, true},
            {"twin: an action run on into another word",
             "auth [success=ok default=ignoreok] MOD\nauth required pam_permit.so\n", false, false},
            {"twin: a jump of 0", "auth [success=ok default=0] MOD\nauth required pam_permit.so\n",
             false, false},
            {"twin: a value libpam does not know, as long as \"default\"",
             "auth [abcdefg=ok default=ignore] MOD\nauth required pam_permit.so\n", false, false},
            {"twin: a refusal's jump that wraps below libpam's actions",
             "auth [success=ok auth_err=4294967200 default=bad] MOD\nauth required pam_permit.so\n",
             false, false},
        }) {
        std::string service = c.service;
        for (const auto &[from, to] :
             std::vector<std::pair<std::string, std::string>>{{"MOD", mod},
                                                              {"HOLDS", pam_dir + "/holds"},
                                                              {"SOUND", pam_dir + "/sound"},
                                                              {"CHAIN", pam_dir + "/chain1"},
                                                              {"RESETS", pam_dir + "/resets"},
                                                              {"DEEP", pam_dir + "/deep1"},
                                                              {"JUMPS", pam_dir + "/jumps"}})
            for (auto at = service.find(from); at != std::string::npos;
                 at = service.find(from, at + to.size()))
                service.replace(at, from.size(), to);
        std::string holds = "auth required " + mod + "\n";
        std::ofstream(pam_dir + "/holds") << holds;
        std::ofstream(pam_dir + "/fixed", std::ios::binary) << service;
        const bool in = on_1_5 ? c.in_1_5 : c.in_1_7;
        const HostRun refused = sandbox.run_command({host, "--user", "carol", pam_dir, "fixed"});
        if (!(c.may_crash && refused.result == -1)) {
            EXPECT_EQ(refused.result == PAM_SUCCESS, in) << c.what << "\n" << service;
        }
        const auto checked = check_service(pam_dir + "/fixed", machine_libpam(pam_dir));
        bool bypass = false;
        bool errors = false;
        for (const auto &[file, finding] : checked.findings) {
            bypass = bypass || is_bypass_error(finding);
            errors = errors || finding.severity == Severity::Error;
        }
        // Where the module is listed, the walk names the bypass; where libpam
        // never sees its line, that is the error.
        if (checked.lists_module)
            EXPECT_EQ(bypass, in) << c.what << "\n" << service;
        else
            EXPECT_TRUE(in && errors) << c.what << "\n" << service;
    }
}

// Modules as libpam's loader takes them, through the real libpam and the
// check alike: one of another word size returns module_unknown (and jumps
// by its default), and so does a module without the group's function (an
// auth-only module under account, which the check once took for one that
// could succeed there). (Where a module is called, the check takes any
// result it may give.)
TEST(StackDifferentialTest, ModulesAsTheLoaderTakesThem)
{
    Sandbox sandbox;
    const std::string pam_dir = (sandbox.root() / "pam.d").string();
    const std::string mod = module_path() + " " + (sandbox.root() / "local.tab").string();
    const auto copy = [&](const std::string &from, const std::string &to, bool other_class) {
        std::ifstream in(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 5U) << from;
        if (other_class)
            bytes[4] = bytes[4] == 2 ? 1 : 2; // EI_CLASS
        std::ofstream(to, std::ios::binary) << bytes;
    };
    const std::string other = (sandbox.root() / "pam_deny_other.so").string();
    const std::string auth_only = (sandbox.root() / "pam_authonly.so").string();
    copy(std::string(PAM_MODULE_DIR) + "/pam_deny.so", other, true);
    copy(TERVAN_AUTH_ONLY_MODULE_PATH, auth_only, false);
    // A module whose library is found beside it, and its copy whose library
    // is not there: dlopen fails, and libpam takes the line as
    // module_unknown.
    const std::filesystem::path needing_dir = sandbox.root() / "needing";
    const std::filesystem::path missing_dir = sandbox.root() / "missing";
    std::filesystem::create_directories(needing_dir / "needed");
    std::filesystem::create_directories(missing_dir);
    // It refuses, as the gate does for a refused user, under the gate's name.
    copy(TERVAN_NEEDING_MODULE_PATH, (needing_dir / "pam_tervanauth.so").string(), false);
    copy(TERVAN_NEEDING_MODULE_PATH, (missing_dir / "pam_tervanauth.so").string(), false);
    copy(TERVAN_NEEDED_LIBRARY_PATH,
         (needing_dir / "needed" / std::filesystem::path(TERVAN_NEEDED_LIBRARY_PATH).filename())
             .string(),
         false);
    std::ofstream(pam_dir + "/jumps") << "auth [success=2 default=ignore] pam_permit.so\n"
                                         "auth optional pam_permit.so\n";
    sandbox.run(tervanauth::testing::HostCall{});
    const std::string host = (sandbox.root() / "bin" / "monitor").string();
    struct Case {
        const char *what;
        std::string call;
        std::string service;
        bool in; // the refused user gets in
    };
    for (const Case &c : std::vector<Case>{
             {"another word size jumps by its default", "authenticate",
              "auth [auth_err=ignore default=1] " + other + "\nauth required " + mod +
                  "\nauth required pam_permit.so\n",
              true},
             {"twin: the module that loads", "authenticate",
              "auth [auth_err=ignore default=1] pam_deny.so\nauth required " + mod +
                  "\nauth required pam_permit.so\n",
              false},
             {"a gate whose library is missing is module_unknown", "authenticate",
              "auth [success=ok auth_err=bad default=ignore] " +
                  (missing_dir / "pam_tervanauth.so").string() + " " +
                  (sandbox.root() / "local.tab").string() + "\nauth required pam_permit.so\n",
              true},
             {"twin: its library beside it", "authenticate",
              "auth [success=ok auth_err=bad default=ignore] " +
                  (needing_dir / "pam_tervanauth.so").string() + " " +
                  (sandbox.root() / "local.tab").string() + "\nauth required pam_permit.so\n",
              false},
             {"an auth-only module under account never succeeds", "acct_mgmt",
              "account [success=1 default=ok] " + auth_only + "\naccount required " + mod +
                  "\naccount required pam_permit.so\n",
              false},
         }) {
        std::ofstream(pam_dir + "/shaped") << c.service;
        const HostRun refused =
            sandbox.run_command({host, "--user", "carol", "--call", c.call, pam_dir, "shaped"});
        EXPECT_EQ(refused.result == PAM_SUCCESS, c.in) << c.what << "\n" << refused.err;
        bool bypass = false;
        for (const auto &[file, finding] :
             check_service(pam_dir + "/shaped", machine_libpam(pam_dir)).findings)
            bypass = bypass || is_bypass_error(finding);
        EXPECT_EQ(bypass, c.in) << c.what << "\n" << c.service;
    }
}

// Modules in the shapes where what the loader does is not what a reading of
// the file by hand says, each in front of the gate (or as the gate), through
// the real libpam for a user the module refuses: the check names a way past
// the gate exactly where libpam lets that user in, and says the gate does
// not load exactly where libpam fails it. Each shape lets everyone through
// where libpam loads it and calls it.
TEST(StackDifferentialTest, TheLoadersOwnShapes)
{
    if (hosts_wrapped())
        GTEST_SKIP() << "the wrapper's loader sees another CPU and platform";
    Sandbox sandbox;
    const std::string pam_dir = (sandbox.root() / "pam.d").string();
    const std::filesystem::path shapes = sandbox.root() / "shapes";
    const auto placed = place_loader_shapes(shapes);
    const std::string table = (sandbox.root() / "local.tab").string();
    const std::string gate = "auth required " + module_path() + " " + table + "\n";
    const auto in_front = [&](const std::string &shape) {
        return "auth sufficient " + (shapes / shape / "pam_permit.so").string() + "\n" + gate +
               "auth required pam_permit.so\n";
    };
    const auto as_gate = [&](const std::string &dir) {
        return "auth required " + (shapes / dir / "pam_tervanauth.so").string() + " " + table +
               "\n";
    };
    sandbox.run(tervanauth::testing::HostCall{});
    const std::string host = (sandbox.root() / "bin" / "monitor").string();
    struct Case {
        std::string what;
        std::string service;
        bool in; // what libpam does with the shape: the refused user gets in
    };
    std::vector<Case> cases = {
        {"a library an earlier line's module brought",
         "auth optional " + (shapes / "earlier" / "pam_permit.so").string() + "\n" +
             in_front("later"),
         true},
        {"a gate with an undefined symbol", as_gate("gate_undefined"), false},
        {"a gate without section headers", as_gate("gate_no_sections"), true},
    };
    for (const auto &[shape, loads] : placed)
        cases.push_back({shape, in_front(shape), loads});
    for (const Case &c : cases) {
        std::ofstream(pam_dir + "/shaped") << c.service;
        const HostRun refused = sandbox.run_command(
            {host, "--user", "carol", "--call", "authenticate", pam_dir, "shaped"});
        EXPECT_EQ(refused.result == PAM_SUCCESS, c.in) << c.what << "\n" << refused.err;
        const bool gate_itself = c.service.find("/pam_tervanauth.so ") != std::string::npos &&
                                 c.service.find(module_path()) == std::string::npos;
        bool said = false;
        std::string findings;
        for (const auto &[file, finding] :
             check_service(pam_dir + "/shaped", machine_libpam(pam_dir)).findings) {
            said = said || (gate_itself ? finding.code == "no-module" : is_bypass_error(finding));
            findings += " " + finding.code;
        }
        // A gate libpam fails is a gate that does not load; one it calls
        // lets everyone in, as the shape does.
        EXPECT_EQ(said, gate_itself ? !c.in : c.in) << c.what << ":" << findings << "\n"
                                                    << c.service;
        if (c.what == "constructed") {
            EXPECT_EQ(findings.find("load-unknown"), std::string::npos)
                << "the trace ran the module's code:" << findings;
        }
    }
}

// Where the loader finds a library is its own to say: one only the loader's
// cache names is found, one only in /usr/lib64 is not (Debian's loader does
// not look there), whatever a list of directories says. Each is set up in a
// mount namespace of a child of its own (root only), the machine untouched;
// the child reports libpam's answer and the check's for each.
TEST(StackDifferentialTest, TheLoadersCacheAndDirectoriesAreItsOwn)
{
    if (::geteuid() != 0 || tervanauth::admin::native_loader().architecture != "amd64" ||
        hosts_wrapped())
        GTEST_SKIP() << "a mount namespace needs root; /usr/lib64 is amd64's; the wrapper's "
                        "loader is not the machine's";
    Sandbox sandbox;
    const std::string pam_dir = (sandbox.root() / "pam.d").string();
    const std::filesystem::path shapes = sandbox.root() / "shapes";
    (void)place_loader_shapes(shapes);
    const std::filesystem::path cached = sandbox.root() / "cached";
    std::filesystem::create_directories(cached);
    std::filesystem::copy_file(std::string(TERVAN_SHAPE_DIR) + "/libshape_cached.so",
                               cached / "libshape_cached.so");
    std::ofstream(sandbox.root() / "ld.so.conf") << cached.string() << "\n";
    const std::string cache = (sandbox.root() / "ld.so.cache").string();
    ASSERT_EQ(std::system(("cp /etc/ld.so.cache " + cache + " && ldconfig -X -C " + cache + " -f " +
                           (sandbox.root() / "ld.so.conf").string() + " " + cached.string() +
                           " /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu")
                              .c_str()),
              0);
    // /usr/lib64 as it is (where there is one: a chroot without merged
    // /usr has none), with the library beside the loader's link.
    const std::filesystem::path lib64 = sandbox.root() / "lib64";
    const bool has_lib64 = std::filesystem::is_directory("/usr/lib64");
    std::filesystem::create_directories(lib64);
    if (has_lib64)
        for (const auto &entry : std::filesystem::directory_iterator("/usr/lib64"))
            std::filesystem::copy(entry.path(), lib64 / entry.path().filename(),
                                  std::filesystem::copy_options::copy_symlinks);
    std::filesystem::copy_file(std::string(TERVAN_SHAPE_DIR) + "/libshape_cached.so",
                               lib64 / "libshape_cached.so");
    sandbox.run(tervanauth::testing::HostCall{});
    const std::string host = (sandbox.root() / "bin" / "monitor").string();
    const std::string gate =
        "auth required " + module_path() + " " + (sandbox.root() / "local.tab").string() + "\n";
    std::filesystem::create_directories(shapes / "cached");
    std::filesystem::copy_file(std::string(TERVAN_SHAPE_DIR) + "/shape_cached.so",
                               shapes / "cached" / "pam_permit.so");
    std::ofstream(pam_dir + "/later")
        << "auth sufficient " << (shapes / "cached" / "pam_permit.so").string() << "\n"
        << gate;
    // Bit 0: libpam let the refused user in; bit 1: the check named a way
    // past the gate; 3 for a setup that failed.
    const auto in_namespace = [&](const std::string &from, const std::string &over) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(from.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(3 << 2);
            const HostRun refused =
                sandbox.run_command({host, "--user", "carol", pam_dir, "later"});
            bool bypass = false;
            for (const auto &[file, finding] :
                 check_service(pam_dir + "/later", machine_libpam(pam_dir)).findings)
                bypass = bypass || is_bypass_error(finding);
            ::_exit((refused.result == PAM_SUCCESS ? 1 : 0) | (bypass ? 2 : 0));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const int by_cache = in_namespace(cache, "/etc/ld.so.cache");
    if (by_cache == 3 << 2)
        GTEST_SKIP() << "no private mount namespace here (a chroot's root is no mount)";
    EXPECT_EQ(by_cache, 3)
        << "a library only the cache names: libpam loads the module, the check says so";
    if (has_lib64) {
        EXPECT_EQ(in_namespace(lib64.string(), "/usr/lib64"), 0)
            << "a library only in /usr/lib64: neither libpam nor the check loads it";
    }
}

// The file as the application's libpam opens it: a service others cannot
// read is not the stack of an application that runs as a user, and a name
// with upper-case letters is never the file libpam reads. Each through the
// real libpam, and the check says so.
TEST(StackDifferentialTest, TheServiceAsTheApplicationOpensIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "an application that runs as another user needs root to start";
    Sandbox sandbox;
    const std::string pam_dir = (sandbox.root() / "pam.d").string();
    const std::string mod = module_path() + " " + (sandbox.root() / "local.tab").string();
    std::ofstream(pam_dir + "/jumps") << "auth [success=2 default=ignore] pam_permit.so\n"
                                         "auth optional pam_permit.so\n";
    sandbox.run(tervanauth::testing::HostCall{});
    const std::string host = (sandbox.root() / "bin" / "monitor").string();
    std::ofstream(pam_dir + "/other") << "auth required pam_permit.so\n";
    const auto codes = [&](const std::string &service) {
        std::string said;
        for (const auto &[file, finding] :
             check_service(pam_dir + "/" + service, machine_libpam(pam_dir)).findings)
            if (finding.severity == Severity::Error)
                said += " " + finding.code;
        return said;
    };

    std::ofstream(pam_dir + "/private") << "auth required " << mod << "\n";
    std::filesystem::permissions(pam_dir + "/private", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    const HostRun as_root = sandbox.run_command({host, "--user", "carol", pam_dir, "private"});
    EXPECT_EQ(as_root.result, PAM_AUTH_ERR) << "root reads the file and is refused";
    const HostRun as_user =
        sandbox.run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", host,
                             "--user", "carol", pam_dir, "private"});
    EXPECT_EQ(as_user.result, PAM_SUCCESS) << "a user's application reads \"other\"\n"
                                           << as_user.err;
    EXPECT_EQ(codes("private"), " root-only-service");
    std::filesystem::permissions(pam_dir + "/private", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(codes("private"), "") << "the twin others can read";

    // An ACL entry that shuts one user out: that user's application reads
    // "other", everyone else's the file; and an ACL entry for that user on a
    // 0600 file lets only that user's application read it.
    if (std::system("command -v setfacl >/dev/null") == 0) {
        const std::string file = pam_dir + "/private";
        const auto as_uid = [&](const char *uid) {
            return sandbox
                .run_command({"setpriv", std::string("--reuid=") + uid,
                              std::string("--regid=") + uid, "--clear-groups", host, "--user",
                              "carol", pam_dir, "private"})
                .result;
        };
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        ASSERT_EQ(std::system(("setfacl -m u:65534:--- " + file).c_str()), 0);
        EXPECT_EQ(as_uid("65534"), PAM_SUCCESS) << "the user shut out reads \"other\"";
        EXPECT_EQ(as_uid("4001"), PAM_AUTH_ERR) << "every other user reads the file";
        EXPECT_EQ(codes("private"), " root-only-service");
        ASSERT_EQ(std::system(("setfacl -b " + file).c_str()), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(std::system(("setfacl -m u:65534:r " + file).c_str()), 0);
        EXPECT_EQ(as_uid("4001"), PAM_SUCCESS) << "everyone else reads \"other\"";
        EXPECT_EQ(codes("private"), " root-only-service") << "an ACL entry for nobody alone";
        ASSERT_EQ(std::system(("setfacl -b " + file).c_str()), 0);

        // The user shut out is judged by the stack libpam gives them: an
        // "other" that refuses everyone refuses them too, which is said but
        // lets no one past the gate; with no "other" at all libpam fails
        // their calls. Every user but root shut out is an error still.
        const auto warned = [&](const std::string &service) {
            std::string said;
            for (const auto &[where, finding] :
                 check_service(pam_dir + "/" + service, machine_libpam(pam_dir)).findings)
                if (finding.severity == Severity::Warning && finding.code == "root-only-service")
                    said += finding.message;
            return said;
        };
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        ASSERT_EQ(std::system(("setfacl -m u:65534:--- " + file).c_str()), 0);
        std::ofstream(pam_dir + "/other") << "auth required pam_deny.so\n";
        EXPECT_EQ(as_uid("65534"), PAM_AUTH_ERR) << "\"other\" refuses the user shut out";
        EXPECT_EQ(codes("private"), "");
        EXPECT_NE(warned("private").find("which refuses them"), std::string::npos)
            << warned("private");
        std::filesystem::remove(pam_dir + "/other");
        EXPECT_NE(as_uid("65534"), PAM_SUCCESS) << "no stack at all for the user shut out";
        EXPECT_EQ(codes("private"), "");
        EXPECT_NE(warned("private").find("no file at all"), std::string::npos) << warned("private");
        ASSERT_EQ(std::system(("setfacl -b " + file).c_str()), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        EXPECT_EQ(codes("private"), " root-only-service") << "every user but root refused";
        std::ofstream(pam_dir + "/other") << "auth required pam_permit.so\n";
        EXPECT_EQ(codes("private"), " root-only-service");
    }

    std::ofstream(pam_dir + "/EngineMonitor") << "auth required " << mod << "\n";
    EXPECT_EQ(sandbox.run_command({host, "--user", "carol", pam_dir, "EngineMonitor"}).result,
              PAM_SUCCESS)
        << "libpam reads \"enginemonitor\", and then \"other\"";
    EXPECT_EQ(codes("EngineMonitor"), " service-name-case");
    std::ofstream(pam_dir + "/enginemonitor") << "auth required " << mod << "\n";
    EXPECT_EQ(sandbox.run_command({host, "--user", "carol", pam_dir, "EngineMonitor"}).result,
              PAM_AUTH_ERR);
    EXPECT_EQ(codes("enginemonitor"), "") << "the twin in lower case";
}

} // namespace
