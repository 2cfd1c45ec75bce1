// The command line of the command protocol: splitting into the command word
// and its arguments, the two argument encodings (protocol level 4 and more:
// "%XX" and "%uXXXX"; up to level 3: backslash escapes), the name encoding
// the server uses for names it sends back, and the small argument checks
// the commands share. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

inline constexpr int kMaxArguments = 5;

struct CommandLine {
  std::string line;                // as received, after the cut at NUL/CR/LF
  std::string command;             // first word; empty for an empty line
  std::vector<std::string> args;   // at most kMaxArguments, decoded

  int count() const { return static_cast<int>(args.size()); }
  // The argument, or "" when there are fewer.
  const std::string& arg(int i) const;
};

// Splits at blanks (runs of blanks count as one); words past the fifth
// argument are ignored. The arguments, not the command word, are decoded for
// the protocol level; `utf8` says whether code points from 128 on become
// UTF-8 (the installed mkisofs accepts UTF-8 names).
CommandLine splitCommandLine(std::string_view line, int protocol, bool utf8);

// One argument's decoding. Never throws: an invalid escape becomes "_".
std::string decodeArgument(std::string_view text, int protocol, bool utf8);

// Names sent back to the client: a valid two- or three-byte UTF-8 sequence
// is sent as "%uXXXX" with its code point (upper-case hex); every other
// byte outside 33..126, and "%", as "%XX".
std::string encodeName(std::string_view name);

// Throws "file name contains /../" when ".." is a whole component of the
// path (at the start, between slashes or at the end); the store's
// checkClientPath under the protocol's name.
void checkPath(std::string_view path);

// A decimal number made of digits only that fits an int; none otherwise.
std::optional<int> parseDecimal(std::string_view text);
// The same for 64 bits (sizes and times).
std::optional<int64_t> parseDecimal64(std::string_view text);
// Octal digits only, at most 07777777 (file modes); none otherwise.
std::optional<int> parseOctal(std::string_view text);

// The first `limit` bytes of the text.
std::string cutTo(std::string_view text, size_t limit);

}  // namespace tav
