/*
 * Handles whole files through streams and POSIX calls, keeping no state between calls. A script is
 * written as a plain file with another mode, and a plain file gets its parent folders first. To a
 * caller of the readers, a missing file and an empty one look the same.
 */
#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tav::test {

void makeDirectories(const std::string& path) {
  // Starts at 1 so that a leading slash gives no empty prefix: "/a/b" makes "/a", then "/a/b".
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + prefix + ": " + std::strerror(errno));
    }
  }
}

void writeFile(const std::string& path, std::string_view text, mode_t mode) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes, so a late write error still shows in the check below.
  out.close();
  if (!out || ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot write " + path);
}

void writeScript(const std::string& path, std::string_view script) {
  ::unlink(path.c_str());
  writeFile(path, script, 0755);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool fileExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

std::string patternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // Unsigned arithmetic wraps. The byte comes from bits 16 to 23, as the low bits of such a
    // sequence repeat quickly: seed 1 steps to 0x41C67EA6 and gives 0xC6.
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return bytes;
}

}  // namespace tav::test
