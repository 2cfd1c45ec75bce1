/*
 * Makes a uniquely named directory under /tmp on construction, keeps its path, and deletes it with
 * its contents on destruction.
 */
#include "engine/private_directory.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/exception.h"

namespace tav {

PrivateDirectory::PrivateDirectory(std::string_view prefix) {
  std::string pattern = "/tmp/" + std::string(prefix) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp rewrites the X's in place, so it needs a writable buffer that ends in a null byte.
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw Exception("cannot create a temporary directory");
  path_ = name.data();
}

PrivateDirectory::~PrivateDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tav
