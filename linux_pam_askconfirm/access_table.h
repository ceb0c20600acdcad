// Access table: the row of one program, looked up in a sorted text table.
#ifndef TERVANAUTH_ACCESS_TABLE_H
#define TERVANAUTH_ACCESS_TABLE_H

#include <cstddef>
#include <cstdio>

extern "C" {

// One table row's two group lists. Each is a heap string released with free(),
// or null when the row has no such field. The record itself lives in the
// caller's storage.
typedef struct AUTHINFO {
    char *promptgroups;   // granted access but prompted first
    char *nopromptgroups; // granted access without prompt
} AUTHINFO;

// Releases both lists and nulls them, so a second call (or a record that was
// never filled) is harmless.
void freeauthinfo(AUTHINFO *authinfo);
}

namespace tervanauth
{

// Scans `table` from its current position for the row of `programName`
// (`pnlen` bytes) and fills `authinfo` with its lists. Returns false when the
// scan reaches the end or passes the place where the row would stand; both
// lists are then null. The stream stays open.
bool find_program_entry(std::FILE *table, const char *programName, std::size_t pnlen,
                        AUTHINFO *authinfo);

// Owns an AUTHINFO for the length of one decision.
class ScopedAuthInfo
{
  public:
    ScopedAuthInfo() = default;
    ScopedAuthInfo(const ScopedAuthInfo &) = delete;
    ScopedAuthInfo &operator=(const ScopedAuthInfo &) = delete;
    ~ScopedAuthInfo() { freeauthinfo(&info_); }

    AUTHINFO *get() { return &info_; }
    const AUTHINFO &operator*() const { return info_; }
    const AUTHINFO *operator->() const { return &info_; }

  private:
    AUTHINFO info_{nullptr, nullptr};
};

} // namespace tervanauth

#endif
