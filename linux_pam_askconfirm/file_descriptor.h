// An open file descriptor, closed when its owner goes.
#ifndef TERVANAUTH_FILE_DESCRIPTOR_H
#define TERVANAUTH_FILE_DESCRIPTOR_H

#include <unistd.h>

namespace tervanauth
{

class FileDescriptor
{
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor &operator=(FileDescriptor &&) = delete;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        // Descriptor 0 is valid, so the test is for negatives: the -1 of a failed open is held but
        // not closed.
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace tervanauth

#endif
