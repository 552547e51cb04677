// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace z5::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Where a test keeps a screenshot or page image: Z5_SCREENSHOT_DIR when set (to look at them),
// else the test's own folder.
inline std::string keep_image(const TempDir& dir, const std::string& name) {
  const char* folder = std::getenv("Z5_SCREENSHOT_DIR");
  return folder != nullptr ? std::string(folder) + "/" + name : dir.file(name);
}

}  // namespace z5::testing
