/*
 * Changes the process environment and undoes it: set() and unset() go through keep(), which
 * records the value to restore.
 */
#include "tests/support/environment.h"

#include <cstdlib>

namespace tav::test {

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void ScopedEnvironment::keep(const std::string& name) {
  // Only the first value counts: after two set() calls the one from before both comes back.
  for (const auto& entry : saved_) {
    if (entry.first == name) return;
  }
  const char* value = std::getenv(name.c_str());
  // Copied, since a later setenv may invalidate the pointer; nullopt marks unset, as distinct from
  // empty.
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
  keep(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
  keep(name);
  ::unsetenv(name.c_str());
}

void ScopedEnvironment::setAll(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    // Splits at the first "=", so "A=b=c" sets A to "b=c".
    size_t equals = entry.find('=');
    set(entry.substr(0, equals), entry.substr(equals + 1));
  }
}

}  // namespace tav::test
