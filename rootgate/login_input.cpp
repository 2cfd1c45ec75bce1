#include "rootgate/login_input.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/exception.h"

namespace tav {

SecretBuffer::~SecretBuffer() { clear(); }

bool SecretBuffer::append(char c) {
  if (size_ >= kMaxPasswordLength) return false;
  bytes_[size_++] = c;
  return true;
}

void SecretBuffer::clear() {
  explicit_bzero(bytes_.data(), bytes_.size());
  size_ = 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads one byte at a time, so nothing beyond the two lines is taken into
// a buffer and no copy of the password sits in a stdio buffer.
class ByteReader {
 public:
  ByteReader(int fd, std::chrono::milliseconds timeout)
      : fd_(fd), deadline_(Clock::now() + timeout) {}

  // The next byte, or -1 at the end of the input.
  int next() {
    waitReadable();
    unsigned char c;
    for (;;) {
      ssize_t n = read(fd_, &c, 1);
      if (n == 1) return c;
      if (n == 0) return -1;
      if (errno != EINTR) throw Exception::format("cannot read the login lines: %s", strerror(errno));
    }
  }

  // True when more input (or its end) is already waiting.
  bool pending() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  void waitReadable() {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) throw Exception("timed out waiting for the login lines");
      pollfd p{fd_, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) {
        throw Exception::format("cannot read the login lines: %s", strerror(errno));
      }
    }
  }

  int fd_;
  Clock::time_point deadline_;
};

bool isControl(int c) { return c < 0x20 || c == 0x7f; }

void readId(ByteReader& reader, std::string& id) {
  for (;;) {
    int c = reader.next();
    if (c == -1) throw Exception("input ends before the account id line ends");
    if (c == '\n') break;
    if (c == '\0') throw Exception("the account id contains a NUL byte");
    if (isControl(c)) throw Exception("the account id contains a control character");
    if (id.size() >= kMaxIdLength) throw Exception("the account id line is longer than 255 bytes");
    id.push_back(static_cast<char>(c));
  }
  if (id.empty()) throw Exception("the account id is empty");
}

void readPassword(ByteReader& reader, SecretBuffer& password) {
  for (;;) {
    int c = reader.next();
    if (c == -1) throw Exception("input ends before the password line ends");
    if (c == '\n') break;
    if (c == '\0') throw Exception("the password contains a NUL byte");
    if (!password.append(static_cast<char>(c))) {
      throw Exception("the password line is longer than 511 bytes");
    }
  }
  if (password.size() == 0) throw Exception("the password is empty");
}

}  // namespace

void readLoginInput(int fd, std::chrono::milliseconds timeout, LoginInput& input) {
  ByteReader reader(fd, timeout);
  input.id.clear();
  input.password.clear();
  // On a refusal the caller's LoginInput wipes whatever was read.
  readId(reader, input.id);
  readPassword(reader, input.password);
  if (reader.pending() && reader.next() != -1) {
    throw Exception("unexpected input after the password line");
  }
}

}  // namespace tav
