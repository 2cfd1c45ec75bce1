// PrivateDirectory is a temporary directory of the daemon's own below
// /tmp: made exclusively with mode 0700 (nobody else can have put anything
// in it or linked it elsewhere) and removed with what the run left in it
// when the object ends. Belongs to the run that made it.
#pragma once

#include <string>
#include <string_view>

namespace tav {

class PrivateDirectory {
 public:
  // Throws Exception "cannot create a temporary directory".
  explicit PrivateDirectory(std::string_view prefix);
  ~PrivateDirectory();
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tav
