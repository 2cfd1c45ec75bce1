// Environment variables a test changes for the subsystems it runs
// in-process: each variable keeps its first value and gets it back (or is
// unset again) when the object ends. One per test, on the test's thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tav::test {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Entries of the form "NAME=value".
  void setAll(const std::vector<std::string>& entries);
  // Gives the variable its present value back at the end, whatever the
  // test (or the code under test) does to it meanwhile.
  void keep(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tav::test
