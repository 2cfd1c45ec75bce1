// Names and paths of the spool store: the session name built from an owner
// and a session id, the one safe path component made from an owner or
// account id, the ".." check every client path passes, and the directory
// creation that sessions use. Pure functions of their arguments (and the
// file system for createDirectories); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// The session directory name: owner and id joined by "-", with every "/"
// and "-" in each part replaced by "_", the owner part cut to 63 bytes and
// the whole name to 64. Never contains "/", never "." or "..".
std::string sessionName(std::string_view ownerId, std::string_view sessionId);

// Turns an owner id (or account id) into one path component that is safe
// below projectsDir or logDir: "%" becomes "%25" and "/" "%2F"; the names
// "." and ".." become "%2E" and "%2E%2E" and the empty name "%". Ids
// without those characters stay as they are, and different ids always give
// different components, so an owner finds its own files again.
std::string safePathComponent(std::string_view id);

// Throws "file name contains /../" when ".." is a whole component of the
// path: at the start, between slashes or at the end.
void checkClientPath(std::string_view path);

// Creates every directory named by the path, the last component included:
// walking from the left, each prefix that ends before a "/" or at the end
// (trailing slashes removed) is made with mode 0700 when it does not exist.
// Returns false at the first directory that cannot be created.
bool createDirectories(std::string_view path);

// The directory part of a path ("." for a name without "/").
std::string parentOf(std::string_view path);

// The names in a directory, "." and ".." left out, in directory order;
// nothing when it cannot be opened. The directory is closed on return.
std::optional<std::vector<std::string>> directoryEntries(const std::string& path);

}  // namespace tav
