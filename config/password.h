// The random letters of a new administrator password. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tav {

// The capital letter one random byte stands for, or nothing for the bytes
// past the last whole multiple of 26: taking those would make some letters
// likelier than others, so they are drawn again.
std::optional<char> letterFromRandomByte(uint8_t byte);

// `count` letters A-Z, each uniformly chosen from the kernel's secure random
// source (getrandom). Throws "Cannot get random bytes: %s".
std::string randomCapitalLetters(int count);

}  // namespace tav
