/*
 * Turns a received line into a command word and decoded arguments, and encodes names for the way
 * back. splitCommandLine cuts the line first and hands each argument to decodeArgument, which
 * picks the percent or the backslash decoder by protocol level. Bad escapes are replaced rather
 * than reported, whereas the number parsers answer with an empty optional, so their callers must
 * test the result.
 */
#include "protocol/command_line.h"

#include <climits>
#include <cstdint>

#include "foundation/exception.h"
#include "foundation/text.h"
#include "store/paths.h"

namespace tav {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hexadecimal digits at `at`, or -1.
long hexAt(std::string_view text, size_t at, size_t digits) {
  // Too few characters left counts as invalid. Digits are never negative, so -1 can't be mistaken
  // for a value.
  if (at + digits > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hexValue(text[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// Expects a code point from 128 to 0xFFFF; smaller ones are handled by the caller. 0xE9 becomes C3
// A9, and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, long cp) {
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

void appendCodePoint(std::string& out, long cp, bool utf8) {
  // A NUL would end the text early wherever it is used as a C string, so it becomes "_".
  if (cp == 0) {
    out.push_back('_');
  } else if (cp < 128) {
    out.push_back(static_cast<char>(cp));
  } else if (utf8) {
    appendUtf8(out, cp);
  } else {
    // Without UTF-8 a character has just one byte: 0xE9 fits, 0x20AC doesn't and becomes "_".
    out.push_back(cp < 256 ? static_cast<char>(cp) : '_');
  }
}

std::string decodePercent(std::string_view text, bool utf8) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 >= text.size()) break;
    if (text[i + 1] == 'u') {
      if (i + 2 >= text.size()) break;
      long cp = hexAt(text, i + 2, 4);
      if (cp >= 0) {
        appendCodePoint(out, cp, utf8);
        // Skips "%", "u" and four digits.
        i += 6;
      } else {
        out.push_back('_');
        // Skips "%u" and one more character, which the check above proved to exist: "%uZZZZ" gives
        // "_ZZZ".
        i += 3;
      }
      continue;
    }
    long byte = hexAt(text, i + 1, 2);
    if (byte >= 0) {
      // The byte is stored as it is, whatever `utf8` says, so "%C3%A9" yields the same two bytes
      // in both modes.
      out.push_back(byte == 0 ? '_' : static_cast<char>(byte));
      i += 3;
    } else {
      out.push_back('_');
      i += 2;
    }
  }
  return out;
}

// Blanks separate the words of a line, so a blank inside an argument arrives as "\_". A backslash
// at the very end is dropped.
std::string decodeBackslash(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 >= text.size()) break;
    char next = text[++i];
    out.push_back(next == '_' ? ' ' : next);
  }
  return out;
}

bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

const std::string& CommandLine::arg(int i) const {
  // Static because a reference to it is returned and must outlive the call.
  static const std::string kNone;
  return i >= 0 && i < count() ? args[static_cast<size_t>(i)] : kNone;
}

CommandLine splitCommandLine(std::string_view line, int protocol, bool utf8) {
  CommandLine result;
  result.line = std::string(line);
  StringTokenizer words{std::string(line), " "};
  if (!words.hasMoreTokens()) return result;
  result.command = words.nextToken();
  // Decoding follows splitting; the other way round, "my%20disc" would fall into two arguments.
  while (words.hasMoreTokens() && result.count() < kMaxArguments)
    result.args.push_back(decodeArgument(words.nextToken(), protocol, utf8));
  return result;
}

std::string decodeArgument(std::string_view text, int protocol, bool utf8) {
  return protocol >= 4 ? decodePercent(text, utf8) : decodeBackslash(text);
}

std::string encodeName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    // Plain char may be signed; without the cast, bytes from 128 on would fail the range tests.
    auto at = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
    unsigned char b0 = at(i);
    long value = b0;
    bool sequence = true;
    // Starting at 0xC2 leaves out the overlong forms that begin with C0 or C1. C3 A9 gives 3 * 64
    // + 0x29 = 0xE9.
    if (inRange(b0, 0xC2, 0xDF) && i + 1 < name.size() && inRange(at(i + 1), 0x80, 0xBF)) {
      value = ((b0 & 0x1F) << 6) | (at(i + 1) & 0x3F);
      i += 2;
    } else if (i + 2 < name.size() && inRange(at(i + 2), 0x80, 0xBF) &&
               ((inRange(b0, 0xE1, 0xEF) && inRange(at(i + 1), 0x80, 0xBF)) ||
                (b0 == 0xE0 && inRange(at(i + 1), 0xA0, 0xBF)))) {
      value = ((b0 & 0x0F) << 12) | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
      i += 3;
    } else {
      sequence = false;
      // Advances one byte only, so a four-byte sequence goes out as four "%XX" escapes.
      ++i;
    }
    // A character of a UTF-8 sequence is told apart from the raw byte of
    // the same value by its long form.
    if (sequence)
      out += formatText(16, "%%u%04lX", value);
    else if (value < 33 || value > 126 || value == '%')
      out += formatText(16, "%%%02lX", value);
    else
      out.push_back(static_cast<char>(value));
  }
  return out;
}

void checkPath(std::string_view path) { checkClientPath(path); }

std::optional<int> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value never exceeds INT_MAX before the next multiplication
    // and long long can't overflow.
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(value);
}

std::optional<int64_t> parseDecimal64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying, as no wider type is at hand. After 922337203685477580 a final 7
    // still passes and an 8 is refused.
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> parseOctal(std::string_view text) {
  // Eight octal digits are 24 bits, which fit an int. "644" gives 6 * 64 + 4 * 8 + 4 = 420.
  if (text.empty() || text.size() > 8) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + (c - '0');
  }
  return value;
}

// Counts bytes, so the cut can fall inside a UTF-8 sequence. A limit beyond the end returns the
// whole text.
std::string cutTo(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

}  // namespace tav
