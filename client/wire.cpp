/*
 * Turns received protocol lines into ServerLine values and converts text between raw bytes and
 * percent escapes. parseServerLine first strips a writer tag, then chooses the kind from the next
 * word and keeps the remainder as text. The two name functions work byte by byte and share no
 * state with the parser. Malformed input is never an error: it becomes a tool line or is copied as
 * it stands.
 */
#include "client/wire.h"

#include <cctype>
#include <cstdlib>

namespace tav::client {

namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "W" and a writer number followed by a blank; the number, else 0.
int writerTag(std::string_view word) {
  // At most three digits, so atoi cannot overflow; "W1000" is an ordinary word.
  if (word.size() < 2 || word[0] != 'W' || !allDigits(word.substr(1)) || word.size() > 4) return 0;
  return std::atoi(std::string(word.substr(1)).c_str());
}

// The caller passes four hexadecimal digits, at most 0xFFFF, so three bytes suffice. 0xE9 takes
// the two-byte form: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, unsigned value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

bool hexDigits(std::string_view text, size_t count) {
  if (text.size() < count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

ServerLine parseServerLine(std::string_view line) {
  ServerLine parsed;
  size_t blank = line.find(' ');
  std::string_view word = line.substr(0, blank);
  if (int writer = writerTag(word); writer > 0 && blank != std::string_view::npos) {
    parsed.writer = writer;
    line.remove_prefix(blank + 1);
    // Offsets into the old line no longer hold once the tag is gone, so blank and word are taken
    // anew.
    blank = line.find(' ');
    word = line.substr(0, blank);
  }
  // Without the npos check, npos + 1 would wrap to 0 and the whole line would become the text.
  parsed.text = blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
  if (word == "OK") {
    parsed.kind = LineKind::kOk;
  } else if (word == "ERR") {
    parsed.kind = LineKind::kError;
  } else if (word == "INFO") {
    parsed.kind = LineKind::kInfo;
  } else if (word == "HINT") {
    parsed.kind = LineKind::kHint;
  } else if (allDigits(word) && word.size() <= 4) {
    parsed.kind = LineKind::kNumbered;
    parsed.code = std::atoi(std::string(word).c_str());
  } else {
    parsed.kind = LineKind::kTool;
    parsed.tool = std::string(word);
  }
  return parsed;
}

std::string encodeArgument(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : raw) {
    // Where char is signed, a byte such as 0xC3 would be negative and give a wrong index into
    // kHex.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || byte == '%') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string decodeName(std::string_view encoded) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // i + 1 is at most size(), which substr accepts; after the last character rest is empty.
    std::string_view rest = encoded.substr(i + 1);
    if (encoded[i] == '%' && !rest.empty() && rest[0] == 'u' && hexDigits(rest.substr(1), 4)) {
      appendUtf8(out, static_cast<unsigned>(std::strtoul(std::string(rest.substr(1, 4)).c_str(), nullptr, 16)));
      // Together with the loop's own step this passes the six characters of "%u00E9".
      i += 5;
    } else if (encoded[i] == '%' && hexDigits(rest, 2)) {
      out.push_back(static_cast<char>(std::strtoul(std::string(rest.substr(0, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

}  // namespace tav::client
