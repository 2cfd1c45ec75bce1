// The file questions of the environment checks: does a path exist, can it be
// opened for reading, may a user read and write it (with everything below
// it), does a user own it (with everything below it). They look at the
// permission bits and owners as the files show them, so the daemon can judge
// a user other than the one it runs as. Thread-safe (no state).
#pragma once

#include <sys/types.h>

#include <string>

namespace tav {

// The file status can be read (symbolic links followed).
bool pathExists(const std::string& path);
// The file opens for reading.
bool isReadable(const std::string& path);

// The permission pair that applies to uid/gid (the owner's when uid owns the
// file, else the group's when gid is its group, else the others') has both
// the read and the write bit. For a directory and a depth of 1 or more,
// every entry must pass with depth - 1 as well. Entries that are symbolic
// links are judged by their target but never descended into, so a link
// back up the tree cannot make the walk endless. False when a status
// cannot be read.
bool isReadWritable(const std::string& path, uid_t uid, gid_t gid, int depth);

// The path belongs to uid, and for a directory every entry below it does
// too. Only the path itself is followed when it is a symbolic link; links
// below it are examined themselves. False when a status cannot be read.
bool isOwnedBy(const std::string& path, uid_t uid, int depth = 0);

}  // namespace tav
