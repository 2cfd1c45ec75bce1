/*
 * Creates a uniquely named directory, builds paths and writes files below it, and deletes the tree
 * when the object goes.
 */
#include "tests/support/temp_dir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <stdexcept>

#include "tests/support/files.h"

namespace tav::test {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty $TMPDIR counts as unset. mkdtemp writes the final name over the X characters, so the
  // string must be writable.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The walk goes depth first because remove() needs a folder to be empty; FTW_PHYS keeps it from
// following links out of the tree.
TempDir::~TempDir() {
  // A test may have taken the rights away from a folder inside.
  if (!path_.empty()) ::nftw(path_.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view contents) const {
  std::string file = *this / name;
  writeFile(file, contents);
  return file;
}

}  // namespace tav::test
