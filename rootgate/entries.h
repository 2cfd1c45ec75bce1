// Directory listing shared by the helper modes that walk kernel trees
// (/proc/ide, /sys/class/scsi_host). Any thread.
#pragma once

#include <dirent.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tav {

// The names in `dir` that `keep` accepts, in directory order; a directory
// that cannot be read has none.
inline std::vector<std::string> entryNames(const std::string& dir,
                                           const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (!handle) return names;
  while (dirent* entry = readdir(handle.get())) {
    if (keep(entry->d_name)) names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace tav
