/*
 * Parses booleans, formats local times and cuts texts into tokens. The time functions differ only
 * in the strftime format they hand to localText(). The tokenizer keeps its own copy of the text
 * and one position that only nextToken() moves, so hasMoreTokens() can be asked any number of
 * times.
 */
#include "foundation/text.h"

#include <strings.h>

#include "foundation/exception.h"

namespace tav {

std::string_view trimBlanks(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  // For " \ton " b is 2 and e is 3, which gives the two bytes "on".
  return text.substr(b, e - b + 1);
}

bool parseBoolean(std::string_view text) {
  // strcasecmp needs a terminating NUL, which a view does not promise, hence the copy.
  std::string t(trimBlanks(text));
  for (const char* yes : {"1", "on", "true"})
    if (strcasecmp(t.c_str(), yes) == 0) return true;
  for (const char* no : {"0", "off", "false"})
    if (strcasecmp(t.c_str(), no) == 0) return false;
  throw Exception("invalid boolean");
}

namespace {
std::string localText(time_t t, const char* format) {
  if (t == 0) t = ::time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char buffer[64];
  size_t n = strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}
}  // namespace

std::string stamp(time_t t) { return localText(t, "%Y%m%d%H%M%S"); }
std::string dateTime(time_t t) { return localText(t, "%Y%m%d %H:%M:%S"); }
std::string now() { return localText(0, "%Y-%m-%d %H:%M"); }
std::string now(time_t t) { return localText(t, "%Y-%m-%d %H:%M"); }

std::string StringTokenizer::nextToken(std::string_view delimiters) {
  if (!delimiters.empty()) delimiters_ = std::string(delimiters);
  // Leading delimiters are skipped in a run, so adjacent ones yield no empty token.
  size_t b = text_.find_first_not_of(delimiters_, position_);
  if (b == std::string::npos) {
    // Moving to the end leaves rest() empty after the throw.
    position_ = text_.size();
    throw NoSuchElementException();
  }
  size_t e = text_.find_first_of(delimiters_, b);
  if (e == std::string::npos) e = text_.size();
  // The delimiter that ends a token is consumed with it, as the original
  // terminated the token inside its working copy.
  position_ = e < text_.size() ? e + 1 : e;
  return text_.substr(b, e - b);
}

bool StringTokenizer::hasMoreTokens() const {
  return text_.find_first_not_of(delimiters_, position_) != std::string::npos;
}

}  // namespace tav
