/*
 * Lists, opens, links and removes entries relative to an open directory, one name at a time,
 * examining an entry without following links before stepping into it. A client's name passes
 * through pathComponents() and then walkDirectories(), while removeTreeAt() and treeContents()
 * recurse over the names entriesAt() gives. Failures come back as an empty list, zero, false or an
 * invalid Descriptor; a link met by walkDirectories() throws instead.
 */
#include "store/safe_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/exception.h"

namespace tav {

namespace {

// O_NOFOLLOW concerns the last component of a path only, which is why names below a directory are
// opened one by one.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::vector<std::string> entriesAt(int dir) {
  std::vector<std::string> names;
  // closedir() also closes the descriptor under the stream, so the stream gets a copy. The copy
  // shares its read position with dir, hence the rewind before reading.
  int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    ::close(copy);
    return names;
  }
  ::rewinddir(stream);
  while (struct dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Descriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Descriptor openDirectory(const std::string& path) { return Descriptor(::open(path.c_str(), kDirectoryFlags)); }

Descriptor openDirectoryAt(int dir, const std::string& name) {
  return Descriptor(::openat(dir, name.c_str(), kDirectoryFlags));
}

std::vector<std::string> pathComponents(std::string_view name) {
  std::vector<std::string> components;
  size_t start = 0;
  // The name "a//./b/" gives "a" and "b", an empty name gives nothing. A ".." is kept, so Session
  // calls checkClientPath() before this.
  while (start <= name.size()) {
    size_t end = std::min(name.find('/', start), name.size());
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

bool isLinkAt(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Descriptor walkDirectories(int base, const std::vector<std::string>& components, size_t count, bool create) {
  // The copy leaves base to the caller and lets a count of 0 return a descriptor for base itself.
  Descriptor current(::dup(base));
  for (size_t i = 0; i < count && current.valid(); ++i) {
    const std::string& name = components[i];
    struct stat st;
    if (::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!create || ::mkdirat(current.get(), name.c_str(), 0700) != 0) return Descriptor();
    } else if (S_ISLNK(st.st_mode)) {
      throw Exception("file name contains link");
    }
    // O_NOFOLLOW also refuses a link that took the place of the entry
    // since it was examined.
    current = openDirectoryAt(current.get(), name);
  }
  return current;
}

bool linkDescriptorAt(int fd, int dir, const std::string& name) {
  // The descriptor's entry in /proc stands for the open file; linking
  // through it needs no privilege, unlike AT_EMPTY_PATH, which is the way
  // left where /proc is not mounted.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Only ENOENT leads on to the second way; other errors, such as EXDEV or EEXIST, are final and
  // stay in errno for the caller.
  if (errno != ENOENT) return false;
  return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
}

int64_t removeTreeAt(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) return 0;
    // The full size counts even when another hard link keeps the file's bytes on disk.
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  }
  int64_t bytes = 0;
  // One level is open at a time per step down, so a deep tree holds one
  // descriptor per level only.
  if (Descriptor below = openDirectoryAt(dir, name); below.valid()) {
    // entriesAt() has read all the names before the first removal, so deleting does not disturb
    // the reading.
    for (const std::string& entry : entriesAt(below.get())) bytes += removeTreeAt(below.get(), entry);
  }
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  return bytes;
}

TreeContents treeContents(int dir) {
  TreeContents contents;
  for (const std::string& name : entriesAt(dir)) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      contents.bytes += static_cast<int64_t>(st.st_size);
      ++contents.files;
    } else if (S_ISDIR(st.st_mode)) {
      if (Descriptor below = openDirectoryAt(dir, name); below.valid()) {
        TreeContents inner = treeContents(below.get());
        contents.bytes += inner.bytes;
        contents.files += inner.files;
      }
    }
  }
  return contents;
}

}  // namespace tav
