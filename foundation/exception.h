// Exception is the one error type of the system: a message, and for
// configuration errors a help text (a web page path or a short hint).
// It is a value: throw by value, catch by const reference. Copies are cheap
// and independent, so any thread may keep one.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace tav {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, std::string help = "")
      : message_(std::move(message)), help_(std::move(help)) {}

  // Builds the message from a printf format, expanded into at most 4096 bytes.
  static Exception format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

  const std::string& message() const noexcept { return message_; }
  const std::string& help() const noexcept { return help_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::string help_;
};

// Thrown by StringTokenizer when no token is left. It carries nothing.
class NoSuchElementException : public std::exception {
 public:
  const char* what() const noexcept override { return "NoSuchElementException"; }
};

// printf into a std::string, cut at `limit` bytes (the log and the
// exceptions use fixed limits, 1023 and 4096).
std::string formatText(size_t limit, const char* fmt, va_list args);
std::string formatText(size_t limit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tav
