// Isolinux detection for a data session: a session with an "isolinux"
// (or "boot/isolinux") folder holding isolinux.cfg is made bootable, with
// the system's boot loader copied in when the session has none. mkisofs
// writes its boot information table into that file, so it must be a
// writable regular file of the session's own; nothing is ever written
// through a symbolic link. Runs on the thread that builds the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tav {

// The folder prefix ("" or "boot/") of a session that is to boot with
// isolinux, its boot loader ready (mode 0644); none when the session has
// no isolinux.cfg, or no usable boot loader (a missing system copy, an
// unwritable file). Throws "Boot folder %s is a symbolic link" when the
// isolinux folder holding isolinux.cfg, or the boot folder above it, is a
// link. Logs its steps at level 5 ("boot: ...").
std::optional<std::string> prepareIsolinux(const std::string& dataDirectory,
                                           const std::vector<std::string>& systemBootLoaders);

}  // namespace tav
