#include "store/local_source.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

namespace tav {

namespace {

constexpr mode_t kRead = 04;
constexpr mode_t kSearch = 01;

// An access control list may grant or deny what the mode bits do not
// show; such an entry is refused rather than judged half-way.
bool hasAccessList(int fd) {
  return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
}

bool passes(int fd, const ReaderIdentity& reader, mode_t bit, bool directory) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  return mayAccess(st, reader, bit) && !hasAccessList(fd);
}

}  // namespace

ReaderIdentity ReaderIdentity::ofAccount(const std::string& name) {
  std::vector<char> text(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, text.data(), text.size(), &found) != 0 || !found) return anyone();
  ReaderIdentity reader;
  reader.uid = found->pw_uid;
  int count = 64;
  reader.groups.resize(static_cast<size_t>(count));
  if (::getgrouplist(name.c_str(), found->pw_gid, reader.groups.data(), &count) < 0) {
    // count now holds the number the account has.
    reader.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(name.c_str(), found->pw_gid, reader.groups.data(), &count) < 0) count = 0;
  }
  reader.groups.resize(static_cast<size_t>(count));
  if (std::find(reader.groups.begin(), reader.groups.end(), found->pw_gid) == reader.groups.end())
    reader.groups.push_back(found->pw_gid);
  return reader;
}

bool mayAccess(const struct stat& st, const ReaderIdentity& reader, mode_t bit) {
  if (reader.uid && *reader.uid == 0) return true;
  mode_t shift = 0;  // the other bits
  if (reader.uid && *reader.uid == st.st_uid) {
    shift = 6;
  } else if (std::find(reader.groups.begin(), reader.groups.end(), st.st_gid) != reader.groups.end()) {
    shift = 3;
  }
  return (st.st_mode & (bit << shift)) != 0;
}

Descriptor openLocalSource(const std::string& path, const ReaderIdentity& reader) {
  if (path.empty() || path.front() != '/') return Descriptor();
  std::vector<std::string> components = pathComponents(path);
  if (components.empty()) return Descriptor();
  if (std::find(components.begin(), components.end(), "..") != components.end()) return Descriptor();
  Descriptor dir = openDirectory("/");
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    if (!dir.valid() || !passes(dir.get(), reader, kSearch, true)) return Descriptor();
    dir = openDirectoryAt(dir.get(), components[i]);
  }
  if (!dir.valid() || !passes(dir.get(), reader, kSearch, true)) return Descriptor();
  const std::string& last = components.back();
  // A FIFO or a device is not even opened (opening one may block or act on
  // the device); what is opened is checked again, as it may have been
  // swapped in since.
  struct stat st;
  if (::fstatat(dir.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return Descriptor();
  Descriptor file(::openat(dir.get(), last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() || !passes(file.get(), reader, kRead, false)) return Descriptor();
  return file;
}

}  // namespace tav
