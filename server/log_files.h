// prepareLogFiles gives the log files to the daemon's user while start-up
// still runs as root. The log directory may be writable by others, so the
// names there are not trusted: a symbolic link, a hard link or anything but
// a regular file is left alone. Start-up only (one thread).
#pragma once

#include <sys/types.h>

#include <string>

namespace tav {

// Changes owner and group of logDir/"connects" and logDir/"log" to
// uid/gid; failures are ignored.
void prepareLogFiles(const std::string& logDir, uid_t uid, gid_t gid);

// The same for one file; true when it was changed.
bool giveRegularFile(const std::string& path, uid_t uid, gid_t gid);

}  // namespace tav
