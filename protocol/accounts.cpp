/*
 * Stores accounts as lines of a text file and makes the passwords kept there. Lookups read the
 * file from its start through getByID; add appends a line, while changePassword and remove build
 * the new text in rewrite and swap the file. These callers hold mutex_ while they use getByID,
 * which must therefore not lock it itself: std::mutex is not recursive. Ids go through
 * accountField both when written and when looked up, so the two forms agree.
 */
#include "protocol/accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

// Accounts already stored would no longer match after a change here. It must stay two characters
// long, because encryptPassword cuts off two.
constexpr const char* kSalt = "q7";

// id is a view into the parsed line and dies with it; entry owns its texts and can be moved out.
struct ParsedLine {
  std::string_view id;
  AccountEntry entry;
};

// "id:password[:extra[:...]]"; none for a line without the password field.
std::optional<ParsedLine> parseLine(std::string_view line) {
  size_t first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  ParsedLine parsed;
  parsed.id = line.substr(0, first);
  std::string_view rest = line.substr(first + 1);
  size_t second = rest.find(':');
  // Without a second colon this takes the whole rest: "bob:pw" gives the password "pw" and an
  // empty extra.
  parsed.entry.password = std::string(rest.substr(0, second));
  if (second != std::string_view::npos) {
    std::string_view extra = rest.substr(second + 1);
    parsed.entry.extra = std::string(extra.substr(0, extra.find(':')));
  }
  return parsed;
}

std::string entryLine(std::string_view id, std::string_view password, std::string_view extra) {
  return accountField(id) + ":" + accountField(password) + ":" + accountField(extra) + "\n";
}

// The NUL-terminated copy crypt needs, and crypt's work area (it holds
// the key made from the password): both are wiped when they go.
struct PlainCopy {
  explicit PlainCopy(std::string_view password) : text(password) {}
  // explicit_bzero, because a compiler may drop an ordinary memset on memory that is about to be
  // freed.
  ~PlainCopy() { explicit_bzero(text.data(), text.size()); }
  PlainCopy(const PlainCopy&) = delete;
  PlainCopy& operator=(const PlainCopy&) = delete;
  std::string text;
};

struct WipeCryptData {
  void operator()(crypt_data* data) const {
    explicit_bzero(data, sizeof *data);
    delete data;
  }
};

// Only ENOENT counts as missing. On another error add() goes on to getByID, which throws if it
// cannot open the file, so the duplicate check is not skipped.
bool fileExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

}  // namespace

std::string accountField(std::string_view text) {
  std::string field(text);
  for (char& c : field) {
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative and turn
    // into "_".
    if (c == ':' || static_cast<unsigned char>(c) < 32) c = '_';
  }
  return field;
}

std::string encryptPassword(std::string_view password) {
  PlainCopy plain(password);
  // The parentheses zero the work area, as crypt_r requires before its first use.
  auto data = std::unique_ptr<crypt_data, WipeCryptData>(new crypt_data());
  const char* hashed = ::crypt_r(plain.text.c_str(), kSalt, data.get());
  // A refusing crypt returns null or a text starting with "*".
  if (hashed == nullptr || hashed[0] == '*' || std::string_view(hashed).size() < 3)
    throw Exception("Cannot encrypt the password");
  // hashed points into data, so the text is copied here before the work area is wiped.
  return std::string(hashed + 2);
}

std::string makeAccountPassword() {
  std::string password;
  while (password.size() < 8) {
    unsigned char bytes[16];
    ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    // A signal may interrupt the call before it delivers anything; the loop simply asks again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception("Cannot read random bytes");
    for (ssize_t i = 0; i < n && password.size() < 8; ++i) {
      // 234 = 9 * 26: rejecting the rest keeps every letter equally likely.
      if (bytes[i] < 234) password.push_back(static_cast<char>('A' + bytes[i] % 26));
    }
  }
  return password;
}

Accounts::Accounts(std::string path) : path_(std::move(path)) {}

std::optional<AccountEntry> Accounts::getByID(std::string_view id) const {
  // The "e" sets close-on-exec, so a tool started meanwhile does not inherit the file.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path_.c_str(), "re"), &std::fclose);
  if (!file) throw Exception::format("Cannot open %s.", path_.c_str());
  std::string wanted = accountField(id);
  // Whole lines, however long: a piece of an overlong line must never be
  // taken for an entry of its own.
  char* text = nullptr;
  size_t capacity = 0;
  ssize_t length;
  std::optional<AccountEntry> found;
  // Stops at the first match, so of several entries with one id the first counts.
  while (!found && (length = ::getline(&text, &capacity, file.get())) >= 0) {
    std::string_view line(text, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::optional<ParsedLine> parsed = parseLine(line);
    if (parsed && parsed->id == wanted) found = std::move(parsed->entry);
  }
  std::free(text);
  return found;
}

void Accounts::add(std::string_view id, std::string_view encryptedPassword, std::string_view extra) {
  // Held over both the check and the append, so two threads cannot add the same id through one
  // object.
  std::lock_guard<std::mutex> lock(mutex_);
  // The first account of a new installation creates the file.
  if (fileExists(path_) && getByID(id)) throw Exception("ID already in use.");
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Exception("Cannot write to the accounts file.");
  bool ok = writeAll(fd, entryLine(id, encryptedPassword, extra));
  // A write error may be reported only at close, so a failure here counts too.
  if (::close(fd) != 0) ok = false;
  if (!ok) throw Exception("Cannot write to the accounts file.");
}

void Accounts::check(std::string_view id, std::string_view encryptedPassword) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<AccountEntry> entry = getByID(id);
  if (!entry) throw Exception("Unknown user.");
  if (entry->password != encryptedPassword) throw Exception("Invalid password.");
}

void Accounts::changePassword(std::string_view id, std::string_view encryptedPassword) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<AccountEntry> entry = getByID(id);
  if (!entry) return;
  // The old third field is carried over; the id is passed in its masked form because that is how
  // the lines begin.
  rewrite(accountField(id), entryLine(id, encryptedPassword, entry->extra));
}

void Accounts::remove(std::string_view id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The empty replacement drops the line together with its line feed.
  rewrite(accountField(id), "");
}

void Accounts::rewrite(const std::string& id, std::string_view replacement) {
  std::string text;
  try {
    text = readWholeFile(path_);
  } catch (const Exception&) {
    throw Exception("Cannot open " + path_);
  }
  const std::string key = id + ":";
  std::string result;
  size_t copied = 0;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // A hit counts only at the start of a line: for "bob:" the one inside "xbob:1:" is passed
    // over, as are hits within a line already replaced.
    if (at < copied || (at > 0 && text[at - 1] != '\n')) continue;
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    // Copies the untouched text before the hit. In "alice:old:\nbob:old:\n" the hit is at 11 and
    // end is 20, so the first 11 bytes are kept and copying resumes at 20.
    result.append(text, copied, at - copied).append(replacement);
    copied = end;
  }
  result.append(text, copied, std::string::npos);
  try {
    atomicWriteFile(path_, result, 0600);
  } catch (const Exception& e) {
    // The detailed reason goes to the log; the caller gets a message that names only the file.
    Log::instance().log(kLogError, e.message());
    throw Exception("Cannot write " + path_);
  }
}

}  // namespace tav
