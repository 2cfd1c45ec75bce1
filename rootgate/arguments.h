// Argument checks shared by the privileged helpers: strict decimal numbers
// and the usage error that makes a helper print its usage line.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/exception.h"

namespace tav {

// A command line of the wrong shape (unknown mode, wrong count, unknown
// key). The helpers answer it with their usage line and exit status 2.
class UsageError : public Exception {
 public:
  using Exception::Exception;
};

// The value of a text made only of decimal digits (no sign, no blanks, at
// most 10 digits) when it is at most `max`; nothing otherwise.
std::optional<uint64_t> parseDecimal(std::string_view text, uint64_t max);

// The part after "key=" when `argument` starts with it; nothing otherwise.
std::optional<std::string> valueOf(std::string_view argument, std::string_view key);

}  // namespace tav
