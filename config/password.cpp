#include "config/password.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/files.h"

namespace tav {

namespace {
constexpr int kLetters = 26;
constexpr int kUsableBytes = 256 / kLetters * kLetters;  // 234
// 26^16 is about 2^75: no guessing through the form, even without its lock.
constexpr int kNewPasswordLength = 16;
}  // namespace

std::optional<char> letterFromRandomByte(uint8_t byte) {
  // 256 / 26 is 9, so bytes 0 to 233 cover the alphabet nine times and 234 to 255 are dropped.
  // Byte 27 gives 27 % 26 = 1, a 'B'.
  if (byte >= kUsableBytes) return std::nullopt;
  return static_cast<char>('A' + byte % kLetters);
}

std::string randomCapitalLetters(int count) {
  std::string letters;
  // Dropped bytes can leave a batch short, so batches are drawn until the count is reached; zero
  // or less draws nothing.
  while (static_cast<int>(letters.size()) < count) {
    uint8_t bytes[32];
    ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception(std::string("Cannot get random bytes: ") + std::strerror(errno));
    for (ssize_t i = 0; i < n && static_cast<int>(letters.size()) < count; ++i) {
      if (std::optional<char> letter = letterFromRandomByte(bytes[i])) letters += *letter;
    }
  }
  return letters;
}

std::optional<std::string> Config::storedPassword() const {
  FILE* in = std::fopen(joinPath(configDir(), "password").c_str(), "re");
  if (!in) return std::nullopt;
  std::string line;
  // An int keeps EOF apart from byte 255. An empty file yields an empty password, not the default.
  int c;
  while ((c = std::fgetc(in)) != EOF && c >= 32) line += static_cast<char>(c);
  // A file that opens but cannot be read (a directory) holds no password.
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return std::nullopt;
  return line;
}

std::string Config::readPassword() const {
  return storedPassword().value_or(std::string(kDefaultAdminPassword));
}

void Config::writePassword(std::string_view text) const {
  std::string path = joinPath(configDir(), "password");
  try {
    atomicWriteFile(path, text, 0600);
  } catch (const Exception&) {
    throw Exception("Cannot write password to " + path);
  }
  // Only root may give the file to the daemon's user; later writes by the
  // daemon itself keep the owner anyway.
  if (::chown(path.c_str(), uid(), gid()) != 0) return;
}

void Config::replaceBuiltInPassword() {
  if (readPassword() == kDefaultAdminPassword) writePassword(randomCapitalLetters(kNewPasswordLength));
}

}  // namespace tav
