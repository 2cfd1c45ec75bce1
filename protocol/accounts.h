// Accounts is the accounts file of the command protocol: one line per
// account, "id:encrypted password:e-mail address", the password encrypted
// with the traditional crypt and the fixed salt "q7" (salt not stored).
// The daemon makes one from the configuration (rebuilt by every reload); the
// account tools make their own. Changes and checks are serialised by the
// object's mutex, so connection threads may share one object; the file is
// only ever replaced whole, so a reader never sees half an update.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

struct AccountEntry {
  std::string password;  // encrypted, without the salt
  std::string extra;     // e-mail address, empty for accounts made by the tools
};

// A field as it is written and looked up: ":" would split it and a line
// feed or other control byte would start a new entry, so each becomes "_".
std::string accountField(std::string_view text);

// The traditional crypt of the password with the salt "q7", without the
// two salt characters; the copies of the password it works on are wiped.
// Throws "Cannot encrypt the password" when the system's crypt refuses.
std::string encryptPassword(std::string_view password);

// Eight capital letters, each drawn uniformly from the system's secure
// random source. Throws "Cannot read random bytes" when it fails.
std::string makeAccountPassword();

class Accounts {
 public:
  explicit Accounts(std::string path);

  const std::string& path() const { return path_; }

  // The first entry with this id; none when there is no such entry. Throws
  // "Cannot open %s." (the path) when the file cannot be read.
  std::optional<AccountEntry> getByID(std::string_view id) const;
  // Appends "id:password:extra". Throws "ID already in use." or "Cannot
  // write to the accounts file."; a missing file is created (mode 0600).
  void add(std::string_view id, std::string_view encryptedPassword, std::string_view extra);
  // Throws "Invalid password." or "Unknown user.".
  void check(std::string_view id, std::string_view encryptedPassword) const;
  // Rewrites the entry with the new password and its old third field; an
  // id without entry changes nothing. Throws the rewrite's errors.
  void changePassword(std::string_view id, std::string_view encryptedPassword);
  // Rewrites the file without the entry. Throws the rewrite's errors.
  void remove(std::string_view id);

 private:
  // Replaces every line that starts with "id:" by `replacement` and
  // replaces the file whole. Throws "Cannot open %s" or "Cannot write %s".
  void rewrite(const std::string& id, std::string_view replacement);

  const std::string path_;
  mutable std::mutex mutex_;  // serialises every operation but getByID
};

}  // namespace tav
