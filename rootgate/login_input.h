// The two lines the server writes to "REVuvodAzaz -pam": the account id
// and the plain password, each ending in a line feed. The reader trusts
// nothing: bounded lengths, no NUL bytes, no control characters in the id,
// nothing after the password line. The password lives only in a
// SecretBuffer, which wipes itself. Single-threaded use.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

namespace tav {

constexpr size_t kMaxIdLength = 255;
constexpr size_t kMaxPasswordLength = 511;

// Fixed storage for a password: never reallocated (so no stray copies),
// never copied, wiped with explicit_bzero when destroyed or cleared.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  // Appends one byte; false when the buffer is full.
  bool append(char c);
  void clear();
  const char* data() const { return bytes_.data(); }  // NUL-terminated
  size_t size() const { return size_; }

 private:
  std::array<char, kMaxPasswordLength + 1> bytes_{};
  size_t size_ = 0;
};

struct LoginInput {
  std::string id;
  SecretBuffer password;
};

// Reads the id line and the password line from `fd` into `input` within
// `timeout` in all. Throws Exception, without ever quoting the password:
//   "input ends before the account id line ends",
//   "input ends before the password line ends",
//   "the account id line is longer than 255 bytes",
//   "the password line is longer than 511 bytes",
//   "the account id contains a NUL byte", "the password contains a NUL byte",
//   "the account id contains a control character",
//   "the account id is empty", "the password is empty",
//   "unexpected input after the password line",
//   "timed out waiting for the login lines",
//   "cannot read the login lines: <system error>".
// Input already waiting after the password line is refused; a writer that
// keeps the pipe open without sending more is not waited for.
void readLoginInput(int fd, std::chrono::milliseconds timeout, LoginInput& input);

}  // namespace tav
