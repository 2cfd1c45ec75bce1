#include "rootgate/ide_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "rootgate/entries.h"

namespace tav {

namespace {

constexpr size_t kMaxWord = 64;

// IDE interface majors with the letter of their master drive; the slave
// is the next letter at minor 64.
constexpr std::array<std::pair<unsigned, char>, 10> kIdeMajors{{
    {3, 'a'}, {22, 'c'}, {33, 'e'}, {34, 'g'}, {56, 'i'},
    {57, 'k'}, {88, 'm'}, {89, 'o'}, {90, 'q'}, {91, 's'},
}};

bool isIdeName(const std::string& name) {
  if (name.size() < 3 || name.size() > 4 || name.compare(0, 2, "hd") != 0) return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The first blank-separated word of a small file; nothing when the file
// cannot be read or the word is empty, too long or not printable.
std::optional<std::string> firstWord(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0) return std::nullopt;
  std::string word;
  for (ssize_t i = 0; i < n; ++i) {
    char c = buffer[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (word.empty()) continue;
      break;
    }
    if (c < 0x21 || c > 0x7e || word.size() >= kMaxWord) return std::nullopt;
    word.push_back(c);
  }
  if (word.empty()) return std::nullopt;
  return word;
}

std::vector<std::string> ideNames(const std::string& root) {
  std::vector<std::string> names = entryNames(root, isIdeName);
  // hdz before hdaa: shorter names first, then by letters.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

}  // namespace

std::optional<std::string> ideMedia(const std::string& root, const std::string& name) {
  return firstWord(root + "/" + name + "/media");
}

std::vector<IdeDrive> listIdeDrives(const std::string& root) {
  std::vector<IdeDrive> drives;
  for (const std::string& name : ideNames(root)) {
    auto media = ideMedia(root, name);
    auto driver = firstWord(root + "/" + name + "/driver");
    if (media && driver) drives.push_back({"/dev/" + name, *media, *driver});
  }
  return drives;
}

std::optional<std::string> ideNameFor(unsigned major, unsigned minor) {
  if (minor != 0 && minor != 64) return std::nullopt;
  for (auto [ideMajor, letter] : kIdeMajors) {
    if (ideMajor != major) continue;
    char name[] = {'h', 'd', static_cast<char>(letter + (minor == 64 ? 1 : 0)), '\0'};
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace tav
