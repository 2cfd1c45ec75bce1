// Small text utilities shared by every subsystem: the boolean rule, the
// three time texts and the tokenizer.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tav {

// Blanks and tabs around the text are ignored; "1", "on", "true" give true,
// "0", "off", "false" false (any letter case). Throws "invalid boolean".
bool parseBoolean(std::string_view text);

// Local time texts; a time of 0 means now.
std::string stamp(time_t t = 0);     // YYYYMMDDhhmmss
std::string dateTime(time_t t = 0);  // YYYYMMDD hh:mm:ss
std::string now();                   // YYYY-MM-DD hh:mm, current time
std::string now(time_t t);           // the same for a given time

// Splits a text into tokens separated by any byte of a delimiter set.
class StringTokenizer {
 public:
  explicit StringTokenizer(std::string text, std::string delimiters = " \t\n\r\f")
      : text_(std::move(text)), delimiters_(std::move(delimiters)) {}

  // A non-empty argument replaces the delimiter set. Skips delimiters and
  // returns the next run of other bytes; throws NoSuchElementException when
  // nothing is left.
  std::string nextToken(std::string_view delimiters = {});
  bool hasMoreTokens() const;
  // What has not been consumed yet.
  std::string_view rest() const { return std::string_view(text_).substr(position_); }

 private:
  std::string text_;
  std::string delimiters_;
  size_t position_ = 0;
};

// Trims blanks and tabs from both ends.
std::string_view trimBlanks(std::string_view text);

}  // namespace tav
