// The opening of a file a client on the server's own machine names as the
// source of an upload: the file is opened only when the connection's user
// could read it himself, checked on the opened descriptors of every
// directory on the way and of the file (never on names), so that a client
// cannot reach through the daemon what only the daemon may read.
// Functions and a plain value; any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "store/safe_dir.h"

namespace tav {

// Whose permission a local source needs. A reader without a system
// account (an account of the server's own file, or no login) may read only
// what every user may read.
struct ReaderIdentity {
  std::optional<uid_t> uid;   // none: no system account
  std::vector<gid_t> groups;  // primary and supplementary groups

  static ReaderIdentity anyone() { return {}; }
  // The system account of that name with its groups (the password
  // database and getgrouplist); anyone() when there is no such account.
  static ReaderIdentity ofAccount(const std::string& name);
};

// The permission bits that apply to the reader (owner bits when the uid
// owns the file, group bits when one of the groups owns it, other bits
// otherwise) contain `bit` (04 read, 01 search); uid 0 may do everything.
bool mayAccess(const struct stat& st, const ReaderIdentity& reader, mode_t bit);

// Opens the regular file at the absolute `path` for reading when the
// reader could: every directory from "/" on is opened one component at a
// time without following links and must grant the reader search
// permission, the file must be a regular file (no link, FIFO or device)
// granting the reader read permission, and nothing on the way may carry an
// access control list (its entries are not read here). An invalid
// descriptor for anything else: a relative path, a ".." component, a link
// anywhere, a missing entry, a refusal of the reader or of the daemon.
// Never throws.
Descriptor openLocalSource(const std::string& path, const ReaderIdentity& reader);

}  // namespace tav
