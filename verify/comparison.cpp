/*
 * Checks a session's directory tree or a track file against what a disc source returns, with an
 * error line for each mismatch. For a tree, compareTree takes the sorted names of one directory,
 * asks DiscNames for the disc entry of each, and either descends or hands a regular file to
 * compareFile. compareFile and trackFile read chunks of at most 64 KiB, give them to sameChunk and
 * call progress after each one that matches. The counters are never reset here, so one object
 * serves one run.
 */
#include "verify/comparison.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "foundation/exception.h"

namespace tav::verify {

namespace {

// This is 32 sectors and must stay a multiple of the sector size, so that the next disc read
// starts on a sector boundary.
constexpr size_t kChunk = 64 * 1024;

// Closes the descriptor on every way out, also when a cancel throws through the loops. A failed
// open leaves -1, which the callers check.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One read may give less than was asked, so it repeats. trackFile needs full chunks up to the last
// one to keep its sector number in step with the file.
size_t readFully(int fd, char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, out + done, count - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

std::vector<std::string> localNames(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) throw Exception("cannot read " + path);
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir promises no order; sorting makes the order of error lines and claims repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name mkisofs made unique when two names of a directory gave the same
// ISO 9660 name: three digits at the end of the base (in place of its last
// characters when there is no room), the extension and version unchanged.
bool renamedFrom(const std::string& record, const std::string& name) {
  // Without a dot, min turns npos into the length and the whole name is the base. For name
  // README.TXT;1 and record README000.TXT;1 the dots are at 6 and 9, the tails agree, 000 are
  // digits and the first 6 characters match. LONGN000.TXT;1 fits LONGNAME.TXT;1 with 5 characters
  // kept.
  size_t recordDot = std::min(record.rfind('.'), record.size());
  size_t nameDot = std::min(name.rfind('.'), name.size());
  if (record.compare(recordDot, std::string::npos, name, nameDot, std::string::npos) != 0) return false;
  if (recordDot < 3) return false;
  for (size_t i = recordDot - 3; i < recordDot; ++i)
    if (record[i] < '0' || record[i] > '9') return false;
  return name.compare(0, recordDot - 3, record, 0, recordDot - 3) == 0 && recordDot - 3 <= nameDot;
}

// How a disc names the session's files.
enum class NameForm { kRockRidge, kJoliet, kIso9660 };

// The disc entries of one directory, found by the session's names: the
// names themselves on a Rock Ridge disc, cut to the Joliet length on a
// Joliet one, otherwise the ISO 9660 names mkisofs made of them. Each entry
// is handed out once.
class DiscNames {
 public:
  // Counts how many session names share each disc name up front, because find must know of a
  // collision before it looks for the first of them.
  DiscNames(std::vector<IsoEntry> entries, const std::vector<std::string>& names, const std::string& path,
            NameForm form, const IsoNameRules& rules)
      : entries_(std::move(entries)), claimed_(entries_.size(), false), path_(path), plain_(form == NameForm::kIso9660) {
    for (const std::string& name : names) {
      std::string key = form == NameForm::kIso9660 ? isoName(name, isDirectory(path + "/" + name), rules)
                        : form == NameForm::kJoliet ? jolietName(name, rules)
                                                    : name;
      ++uses_[key];
      keys_[name] = key;
    }
  }

  // Expects a name that the constructor was given; null means no entry is left for it. The result
  // points into entries_ and is valid while this object lives.
  const IsoEntry* find(const std::string& name) {
    const std::string& key = keys_[name];
    if (uses_[key] == 1) return claim([&](const IsoEntry& entry) { return shown(entry) == key; });
    // Several session names share the name: the one renamed entry of the
    // same kind and size stands for this file.
    struct stat own;
    bool known = ::stat((path_ + "/" + name).c_str(), &own) == 0;
    auto candidate = [&](const IsoEntry& entry) {
      return shown(entry) == key || renamedFrom(shown(entry), key);
    };
    if (known) {
      bool directory = S_ISDIR(own.st_mode);
      auto alike = [&](const IsoEntry& entry) {
        return candidate(entry) && entry.directory == directory &&
               (directory || entry.size == static_cast<uint64_t>(own.st_size));
      };
      if (const IsoEntry* entry = claim(alike)) return entry;
    }
    // No unclaimed candidate has this kind and size. Taking any other lets compareTree report the
    // differing size or kind instead of a missing file.
    return claim(candidate);
  }

 private:
  const std::string& shown(const IsoEntry& entry) const { return plain_ ? entry.recordName : entry.name; }

  template <typename Match>
  const IsoEntry* claim(Match match) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!claimed_[i] && match(entries_[i])) {
        claimed_[i] = true;
        return &entries_[i];
      }
    }
    return nullptr;
  }

  // Must be declared before claimed_, whose length is taken from it during construction.
  std::vector<IsoEntry> entries_;
  std::vector<bool> claimed_;
  std::string path_;
  bool plain_;
  std::map<std::string, std::string> keys_;
  std::map<std::string, int> uses_;
};

}  // namespace

void Comparison::difference(const std::string& text) {
  ++differences_;
  output_.line("error: " + text);
}

void Comparison::progress(uint64_t bytes) {
  bytes_ += bytes;
  // A line per megabyte, and one with the final figures.
  std::string line = std::to_string(bytes_ / (1024 * 1024)) + " MB, " + std::to_string(files_);
  // Only the part before the comma counts here, so a new file count alone prints nothing until the
  // final call with 0 bytes. The first call prints because reported_ is still empty.
  if (line.compare(0, line.find(','), reported_, 0, reported_.find(',')) != 0 || (bytes == 0 && line != reported_)) {
    reported_ = line;
    output_.line(line);
  }
  // Outside the try in sameChunk, so a cancel ends the run and is not counted as a difference.
  if (output_.cancelled()) throw Exception("cancelled");
}

bool Comparison::sameChunk(const std::string& label, uint64_t offset, const char* mine, size_t count,
                           const std::function<void(char*)>& readDisc) {
  // Whole sectors come from the disc; only `count` bytes are compared.
  std::vector<char> theirs((count + kSectorSize - 1) / kSectorSize * kSectorSize);
  try {
    readDisc(theirs.data());
  } catch (const Exception& e) {
    // A failed disc read becomes a difference of this file, and a directory run goes on with the
    // next name.
    difference(label + ": " + e.message());
    return false;
  }
  if (std::memcmp(mine, theirs.data(), count) == 0) return true;
  // The search needs no bound, as memcmp has found a difference. Offset 2097152 with the fifth
  // index gives byte 2097157.
  size_t at = 0;
  while (mine[at] == theirs[at]) ++at;
  difference(label + ": differs at byte " + std::to_string(offset + at));
  return false;
}

int Comparison::directory(const std::string& path) {
  IsoReader reader(disc_, disc_.lastSessionStart());
  compareTree(reader, reader.root(), path, "");
  progress(0);
  return differences_;
}

int Comparison::trackFile(const std::string& path) {
  OpenFile local(path);
  if (local.fd() < 0) throw Exception("cannot read " + path);
  long sector = disc_.lastSessionStart();
  std::vector<char> mine(kChunk);
  uint64_t offset = 0;
  for (;;) {
    size_t n = readFully(local.fd(), mine.data(), kChunk);
    if (n == 0) break;
    // Rounded up for the last chunk: 77 bytes still take one whole sector.
    long sectors = static_cast<long>((n + kSectorSize - 1) / kSectorSize);
    if (!sameChunk(path, offset, mine.data(), n, [&](char* out) { disc_.read(sector, sectors, out); })) break;
    offset += n;
    sector += sectors;
    progress(n);
  }
  ++files_;
  progress(0);
  return differences_;
}

void Comparison::compareTree(IsoReader& reader, const IsoEntry& disc, const std::string& path,
                             const std::string& shown) {
  std::vector<std::string> names = localNames(path);
  NameForm form = reader.plainNames() ? NameForm::kIso9660 : reader.joliet() ? NameForm::kJoliet : NameForm::kRockRidge;
  DiscNames onDisc(reader.list(disc), names, path, form, rules_);
  for (const std::string& name : names) {
    std::string local = path + "/" + name;
    std::string label = shown.empty() ? name : shown + "/" + name;
    const IsoEntry* found = onDisc.find(name);
    if (found == nullptr) {
      difference(label + ": missing on the disc");
      continue;
    }
    struct stat own;
    if (::lstat(local.c_str(), &own) != 0) {
      difference(label + ": cannot read it in the session");
      continue;
    }
    const IsoEntry& entry = *found;
    // A link stored as a link is compared by its target alone and not counted as a file.
    if (S_ISLNK(own.st_mode) && entry.symlink) {
      char target[4096];
      ssize_t n = ::readlink(local.c_str(), target, sizeof target - 1);
      if (n < 0 || std::string(target, static_cast<size_t>(n)) != entry.linkTarget) {
        difference(label + ": the link points elsewhere");
      }
      continue;
    }
    // A link in the session stands for the file it names (mkisofs follows
    // it); a link to a directory is not followed, it could lead in a circle.
    if (S_ISLNK(own.st_mode)) {
      // Overwrites the link's own data, so that the checks below see the file it names.
      if (::stat(local.c_str(), &own) != 0) {
        difference(label + ": cannot read it in the session");
        continue;
      }
      if (S_ISDIR(own.st_mode)) {
        difference(label + ": a link to a directory in the session");
        continue;
      }
    }
    if (S_ISDIR(own.st_mode) != entry.directory) {
      difference(label + (entry.directory ? ": a directory on the disc" : ": a file on the disc"));
    } else if (entry.directory) {
      // The entry stays valid during the recursion because onDisc lives in this call.
      compareTree(reader, entry, local, label);
    } else if (S_ISREG(own.st_mode)) {
      compareFile(reader, entry, local, label);
    }
  }
}

void Comparison::compareFile(IsoReader& reader, const IsoEntry& disc, const std::string& path,
                             const std::string& shown) {
  // Counted before the open, so files that cannot be read or differ in size are in the figures
  // too.
  ++files_;
  OpenFile local(path);
  if (local.fd() < 0) {
    difference(shown + ": cannot read it in the session");
    return;
  }
  struct stat own;
  if (::fstat(local.fd(), &own) != 0 || static_cast<uint64_t>(own.st_size) != disc.size) {
    difference(shown + ": " + std::to_string(disc.size) + " bytes on the disc, " + std::to_string(own.st_size) +
               " in the session");
    return;
  }
  std::vector<char> mine(kChunk);
  // The sizes are equal from here on, so one bound serves both sides. An empty file needs no read.
  for (uint64_t offset = 0; offset < disc.size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, disc.size - offset));
    if (readFully(local.fd(), mine.data(), n) != n) {
      difference(shown + ": cannot read it in the session");
      return;
    }
    // The first bad chunk ends the file, which keeps it to one error line.
    if (!sameChunk(shown, offset, mine.data(), n, [&](char* out) { reader.readFile(disc, offset, n, out); })) return;
    offset += n;
    progress(n);
  }
}

}  // namespace tav::verify
