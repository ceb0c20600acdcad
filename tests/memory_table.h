// A table held in memory as an open file (memfd), for tests and fuzz targets.
#ifndef TERVANAUTH_TESTS_MEMORY_TABLE_H
#define TERVANAUTH_TESTS_MEMORY_TABLE_H

#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace tervanauth::testing
{

class MemoryTable
{
  public:
    explicit MemoryTable(std::string_view text) : fd_(memfd_create("table", MFD_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error("memfd_create failed");
        for (std::size_t written = 0; written < text.size();) {
            const ssize_t got = ::write(fd_, text.data() + written, text.size() - written);
            if (got <= 0) {
                ::close(fd_);
                throw std::runtime_error("cannot write the table");
            }
            written += static_cast<std::size_t>(got);
        }
        ::lseek(fd_, 0, SEEK_SET);
    }
    MemoryTable(const MemoryTable &) = delete;
    MemoryTable &operator=(const MemoryTable &) = delete;
    ~MemoryTable() { ::close(fd_); }

    int get() const { return fd_; }
    // Back to the start, to read the table again.
    void rewind() const { ::lseek(fd_, 0, SEEK_SET); }

  private:
    int fd_;
};

} // namespace tervanauth::testing

#endif
