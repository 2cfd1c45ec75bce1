// File helpers shared by the subsystems.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tav {

// Creates, with mode 0700, every directory named by a prefix of the path
// that ends just before a "/", from the left. The last component is not
// created (give a trailing "/" for that); errors are ignored.
void mkdirs(std::string_view path);

// Four bytes, least significant first. Throws "Unexpected end of input
// stream" when the stream ends before the fourth.
int32_t readInt32LE(FILE* in);

// Replaces the file at `path` with `contents` so that a crash at any moment
// leaves either the old or the new file, never a partial one: the bytes go
// to a temporary file in the same directory, are flushed to disk and
// renamed over the old file. An existing file keeps its mode and owner;
// a new one gets `newMode`. Throws Exception (with the system's error text)
// on failure; the temporary file never stays behind.
void atomicWriteFile(const std::string& path, std::string_view contents, mode_t newMode = 0644);

// Writes every byte to the descriptor, retrying interrupted and partial
// writes; false when a write fails.
bool writeAll(int fd, std::string_view data);

// Asks for a pipe of `bytes` (rounded up to pages by the system); when the
// system refuses that size (above its limit for the user, or the user's
// pipes already take their share), the halves down to the current size are
// tried in turn. Returns the size the pipe has then, -1 when it cannot be
// told (not a pipe).
int growPipe(int fd, int bytes);

// Whole-file read; throws Exception "Cannot open %s" when it cannot be read.
std::string readWholeFile(const std::string& path);

// Whether the path names a directory (following links); false when it
// cannot be examined.
bool isDirectory(const std::string& path);

// Joins a directory and a name with one "/" and removes trailing "/"
// (at least one character remains).
std::string joinPath(std::string_view dir, std::string_view name);
std::string stripTrailingSlashes(std::string_view path);

}  // namespace tav
