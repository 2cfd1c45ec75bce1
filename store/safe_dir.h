// Directory work below a session directory that never follows a symbolic
// link: every component of a client's name is opened relative to its parent
// with O_NOFOLLOW, so a link made by linkFile or linkTrack (which may point
// into the export directory) is only ever read, never written or deleted
// through. Functions and a descriptor owner only; the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Owns a file descriptor (-1: none) and closes it when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// The directory at `path` itself when it is a directory and no link.
Descriptor openDirectory(const std::string& path);
// The directory `name` below `dir` when it is a directory and no link.
Descriptor openDirectoryAt(int dir, const std::string& name);

// The components of a client's relative name; empty ones and "." dropped.
std::vector<std::string> pathComponents(std::string_view name);

// The names in an open directory, "." and ".." left out, in directory
// order; none when it cannot be read. The descriptor stays the caller's.
std::vector<std::string> entriesAt(int dir);

// True when `name` below `dir` is a symbolic link.
bool isLinkAt(int dir, const std::string& name);

// Opens the directory named by the first `count` components below `base`,
// each without following links, making missing ones (mode 0700) when
// `create` is set. Throws "file name contains link" at a link; gives an
// invalid descriptor when a component is missing, no directory or cannot
// be made.
Descriptor walkDirectories(int base, const std::vector<std::string>& components, size_t count, bool create);

// Makes `name` below `dir` a hard link to the file open at `fd` (the inode
// itself, not whatever a path names now). False, with errno, when the
// system refuses (another file system, EPERM, an entry of that name).
bool linkDescriptorAt(int fd, int dir, const std::string& name);

// Removes `name` below `dir`: a file or link is unlinked, a directory
// emptied the same way (links inside are removed, never followed) and
// removed. Errors are ignored. Returns the bytes of the regular files that
// went.
int64_t removeTreeAt(int dir, const std::string& name);

// The regular files below the directory and their bytes (links not
// followed).
struct TreeContents {
  int64_t bytes = 0;
  int files = 0;
};
TreeContents treeContents(int dir);

}  // namespace tav
