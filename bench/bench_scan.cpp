// The table scan against the floor of reading the same file: read() and
// memchr counting line ends.
//
//   bench_scan                      Google Benchmark figures, tables of 1,000,
//                                   10,000 and 100,000 rows
//   bench_scan --write-tables DIR   writes those tables into DIR
//   bench_scan --once MODE TABLE    one lookup of the last row (MODE lookup) or
//                                   one counting read (MODE floor), for
//                                   callgrind --toggle-collect=measured_*
#include "access_table.h"
#include "program_entry.h"
#include "temp_directory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{

// Tables go to a directory of the run's own (TempDirectory): fixed names in a
// shared /tmp could be another user's files or links.

// Rows named r000000... in order; the last one is the row looked up.
std::string write_table(const std::filesystem::path &directory, int rows)
{
    const auto path = directory / ("rows-" + std::to_string(rows) + ".tab");
    std::ofstream out(path, std::ios::trunc);
    char name[16];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(name, sizeof name, "r%06d", i);
        out << name << "\tNOPROMPTGROUPS=operators,wheel,1001\tPROMPTGROUPS=engineers\n";
    }
    return path.string();
}

std::string last_row_name(int rows)
{
    char name[16];
    std::snprintf(name, sizeof name, "r%06d", rows - 1);
    return name;
}

__attribute__((noinline)) bool measured_lookup(const char *path, const std::string &name)
{
    const tervanauth::FileDescriptor table = tervanauth::open_table(path);
    tervanauth::ScopedAuthInfo row;
    return table &&
           tervanauth::find_program_entry(table.get(), name.c_str(), name.size(), row.get());
}

__attribute__((noinline)) long measured_floor(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[65536];
    long lines = 0;
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        const char *at = buffer;
        const char *end = buffer + got;
        while ((at = static_cast<const char *>(
                    std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
            ++lines;
            ++at;
        }
    }
    ::close(fd);
    return lines;
}

void BM_Lookup(benchmark::State &state)
{
    const int rows = static_cast<int>(state.range(0));
    const tervanauth::testing::TempDirectory directory("tervanauth-bench");
    const std::string path = write_table(directory.path(), rows);
    const std::string name = last_row_name(rows);
    for (auto _ : state)
        benchmark::DoNotOptimize(measured_lookup(path.c_str(), name));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<long>(std::filesystem::file_size(path)));
}

void BM_Floor(benchmark::State &state)
{
    const tervanauth::testing::TempDirectory directory("tervanauth-bench");
    const std::string path = write_table(directory.path(), static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(measured_floor(path.c_str()));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<long>(std::filesystem::file_size(path)));
}

BENCHMARK(BM_Lookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Floor)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-tables") == 0) {
        for (const int rows : {1000, 10000, 100000})
            std::printf("%d %s %s\n", rows, write_table(argv[2], rows).c_str(),
                        last_row_name(rows).c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--once") == 0) {
        if (std::strcmp(argv[2], "lookup") == 0)
            return measured_lookup(argv[3], argv[4]) ? 0 : 1;
        return measured_floor(argv[3]) > 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
