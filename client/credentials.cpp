/*
 * Gets a password from the first source present: the named file, then TAV_PASSWORD, then a hidden
 * prompt on the terminal. A file that cannot be opened is an error and does not lead on to the
 * next source. EchoOff ties the terminal's state to a scope, so the echo comes back however the
 * prompt ends.
 */
#include "client/credentials.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "foundation/exception.h"

namespace tav::client {

namespace {

// Puts the terminal's echo back on every path.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    // If the settings cannot be read, nothing is changed and the destructor has nothing to
    // restore.
    saved_ = ::tcgetattr(fd_, &old_) == 0;
    if (!saved_) return;
    struct termios quiet = old_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd_, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (saved_) ::tcsetattr(fd_, TCSAFLUSH, &old_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  bool saved_;
  struct termios old_;
};

}  // namespace

std::string promptHidden(const std::string& prompt, const std::string& user) {
  // The terminal itself, not standard input, so the prompt works when that is redirected.
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0 || !::isatty(tty)) {
    if (tty >= 0) ::close(tty);
    throw Exception::format("no password for %s: set TAV_PASSWORD, give --password-file or run on a terminal",
                            user.c_str());
  }
  std::string answer;
  {
    // The inner block ends before the close, as the destructor still needs the descriptor.
    EchoOff quiet(tty);
    (void)::write(tty, prompt.data(), prompt.size());
    for (char c; ::read(tty, &c, 1) == 1 && c != '\n';) answer.push_back(c);
    (void)::write(tty, "\n", 1);
  }
  ::close(tty);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

std::string password(const std::string& user, const std::string& file) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) throw Exception::format("cannot read %s: %s", file.c_str(), std::strerror(errno));
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // An empty variable counts as not set, whereas an empty first line in the file is returned as an
  // empty password.
  if (const char* fromEnvironment = std::getenv("TAV_PASSWORD"); fromEnvironment && *fromEnvironment)
    return fromEnvironment;
  return promptHidden("Password for " + user + ": ", user);
}

}  // namespace tav::client
