// A directory of the test's own under the system's temporary directory,
// removed with everything in it when the test ends.
#ifndef TERVANAUTH_TESTS_TEMP_DIRECTORY_H
#define TERVANAUTH_TESTS_TEMP_DIRECTORY_H

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tervanauth::testing
{

class TempDirectory
{
  public:
    explicit TempDirectory(const std::string &prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX"));
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;
    ~TempDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace tervanauth::testing

#endif
