// A temporary directory for one test: made with mkdtemp below $TMPDIR (or
// /tmp) and removed with everything below it when the object ends. Belongs
// to the test's thread.
#pragma once

#include <string>
#include <string_view>

namespace tav::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tav");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;
  // Writes the file below the directory (parents made) and gives its path.
  // Throws std::runtime_error as writeFile does.
  std::string write(std::string_view name, std::string_view contents) const;

 private:
  std::string path_;
};

}  // namespace tav::test
