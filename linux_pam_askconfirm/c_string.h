// NUL-terminated copies of string views, made without exceptions: the code
// that runs inside applications reports a failed allocation as a null.
#ifndef TERVANAUTH_C_STRING_H
#define TERVANAUTH_C_STRING_H

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tervanauth
{

// A heap copy of `text` with a NUL after it, released with free(); null when
// no memory can be had.
inline char *heap_copy(std::string_view text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// A NUL-terminated copy of a view: on the stack when short, else on the heap
// (null when no memory can be had). No exception is ever thrown.
class CString
{
  public:
    explicit CString(std::string_view text)
    {
        if (text.size() < sizeof short_) {
            std::memcpy(short_, text.data(), text.size());
            short_[text.size()] = '\0';
            text_ = short_;
        } else {
            text_ = long_ = heap_copy(text);
        }
    }
    CString(const CString &) = delete;
    CString &operator=(const CString &) = delete;
    ~CString() { std::free(long_); }
    const char *get() const { return text_; }

  private:
    char short_[256];
    char *long_ = nullptr;
    const char *text_ = nullptr;
};

} // namespace tervanauth

#endif
