#include "protocol/pam_login.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "config/config.h"
#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr const char* kFailure = "Could not authenticate with PAM";
constexpr const char* kSuccessMark = "authenticated";
constexpr int kHelperLineLevel = 3;

// The helper's whole input, "id\npassword\n", in fixed storage that is
// wiped when it goes: the password must not linger in freed memory.
class LoginLines {
 public:
  // At most PIPE_BUF bytes: they go into an empty pipe in one write.
  static constexpr size_t kCapacity = PIPE_BUF;

  static bool fits(std::string_view id, std::string_view password) {
    return id.size() + password.size() + 2 <= kCapacity;
  }

  // Expects fits(id, password).
  LoginLines(std::string_view id, std::string_view password) {
    append(id);
    append(password);
  }
  ~LoginLines() { explicit_bzero(bytes_.data(), bytes_.size()); }
  LoginLines(const LoginLines&) = delete;
  LoginLines& operator=(const LoginLines&) = delete;

  const char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }

 private:
  void append(std::string_view line) {
    memcpy(bytes_.data() + size_, line.data(), line.size());
    size_ += line.size();
    bytes_[size_++] = '\n';
  }

  std::array<char, kCapacity> bytes_{};
  size_t size_ = 0;
};

// A line feed (a client can send one as "%0A") or a NUL byte inside the id
// or the password would shift the lines the helper reads.
bool isOneLine(std::string_view text) { return text.find_first_of(std::string_view("\n\0", 2)) == text.npos; }

// The read end of a pipe that already holds the lines and is closed for
// writing. Filling it before the helper starts means the server never
// waits for a helper that does not read, and never writes into a pipe the
// helper has closed (SIGPIPE). Throws "outPipe failed" as Process::start.
int inputHolding(const LoginLines& lines) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Exception("outPipe failed");
  ssize_t written;
  while ((written = ::write(ends[1], lines.data(), lines.size())) < 0 && errno == EINTR) {
  }
  ::close(ends[1]);
  if (written != static_cast<ssize_t>(lines.size())) {
    ::close(ends[0]);
    throw Exception("outPipe failed");
  }
  return ends[0];
}

}  // namespace

void checkPamLogin(const Config& config, std::string_view id, std::string_view password,
                   const ProcessServices& services) {
  Log& log = *services.log;
  log.debugf("PAM4TAVserver", "authenticating <%.*s>", static_cast<int>(id.size()), id.data());
  std::string helper = config.getActiveValue("rootGatePath");
  if (!isOneLine(id) || !isOneLine(password) || !LoginLines::fits(id, password)) {
    log.log(kHelperLineLevel, "PAM: the id or the password cannot be handed over as one line");
    throw Exception(kFailure);
  }

  Process process(helper, services);
  process.addArg("-pam");
  {
    LoginLines lines(id, password);
    process.setInput(inputHolding(lines));
  }
  process.start();

  bool marked = false;
  try {
    while (std::optional<std::string_view> line = process.readLine(kPamLineTimeoutSeconds)) {
      log.log(kHelperLineLevel, *line);
      if (line->find(kSuccessMark) != std::string_view::npos) marked = true;
    }
  } catch (const Exception& e) {
    // Leaving kills the helper (Process destruction).
    log.logf(kHelperLineLevel, "PAM: %s -pam: %s", helper.c_str(), e.message().c_str());
    throw Exception(kFailure);
  }
  int result = process.getResult();
  if (!marked || result != 0) {
    log.logf(kHelperLineLevel, "PAM: %s -pam ended with result %d", helper.c_str(), result);
    throw Exception(kFailure);
  }
}

}  // namespace tav
