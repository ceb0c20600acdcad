// Text put together into a caller's buffer, cut to fit and always terminated.
// The module formats its few fixed messages this way rather than through
// snprintf: every C library function it calls is one more symbol that libpam's
// loader binds in every transaction, since it loads the module afresh each time.
#ifndef TERVANAUTH_BOUNDED_TEXT_H
#define TERVANAUTH_BOUNDED_TEXT_H

#include <cstddef>
#include <string_view>

namespace tervanauth
{

// The length of `text` up to its terminator, reading at most `most` bytes.
constexpr std::size_t bounded_length(const char *text, std::size_t most)
{
    std::size_t length = 0;
    while (length < most && text[length] != '\0')
        ++length;
    return length;
}

class BoundedText
{
  public:
    // `dest` may be null with `capacity` 0: the text is then only measured.
    BoundedText(char *dest, std::size_t capacity) : dest_(dest), capacity_(capacity)
    {
        if (capacity_ > 0)
            dest_[0] = '\0';
    }

    BoundedText &operator<<(std::string_view part)
    {
        for (const char c : part)
            put(c);
        return *this;
    }

    // A null part is empty. Walked to its end rather than measured first:
    // strlen would be one more import.
    BoundedText &operator<<(const char *part)
    {
        for (; part != nullptr && *part != '\0'; ++part)
            put(*part);
        return *this;
    }

    // The whole text's length, also what did not fit.
    std::size_t length() const { return length_; }

  private:
    void put(char c)
    {
        if (length_ + 1 < capacity_) {
            dest_[length_] = c;
            dest_[length_ + 1] = '\0';
        }
        ++length_;
    }

    char *dest_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

} // namespace tervanauth

#endif
