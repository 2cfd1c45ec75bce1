// String and StringBuffer: the text types of the system, backed by
// std::string. Bytes 128..255 are ordinary characters everywhere. Bounds
// errors throw Exception with the texts callers and logs rely on.
// Not thread-safe: each object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// A growable character buffer. The library counts live buffers and all
// buffers ever made; whenever the live count passes a threshold (100, then
// raised by 100 each time) it logs "StringBuffer: no = %lld existing = %d"
// at level 1 through the diagnostic sink, so a leak shows in the log.
class StringBuffer {
 public:
  StringBuffer();
  explicit StringBuffer(std::string text);
  StringBuffer(const StringBuffer& other);
  StringBuffer(StringBuffer&& other) noexcept;
  StringBuffer& operator=(const StringBuffer& other) = default;
  StringBuffer& operator=(StringBuffer&& other) noexcept = default;
  ~StringBuffer();

  int length() const { return static_cast<int>(text_.size()); }
  // Throws "StringBuffer::charAt: index = %d, len = %d".
  char charAt(int i) const;
  // Throws "StringBuffer::setCharAt: index = %d, len = %d".
  void setCharAt(int i, char c);
  // Throws "StringBuffer::substring: beginIndex = %d, endIndex = %d, len = %d"
  // when b < 0, e < b or e > length.
  std::string substring(int b, int e) const;

  StringBuffer& append(char c);
  StringBuffer& append(int32_t value);
  StringBuffer& append(int64_t value);
  StringBuffer& append(std::string_view text);
  void insert(int position, std::string_view text);
  // Removes [b, e); same bounds rule and message as substring.
  void remove(int b, int e);
  void clear() { text_.clear(); }

  const std::string& str() const { return text_; }

  static int liveCount();
  static long long madeCount();

 private:
  static void counted();
  std::string text_;
};

// An immutable-by-default text with the operations of the system's original
// runtime; appends change the receiver. Converts freely to and from
// std::string so code may use whichever reads better.
class String {
 public:
  String() = default;
  String(const char* text) : buffer_(text ? std::string(text) : std::string("<null>")) {}
  String(std::string text) : buffer_(std::move(text)) {}
  String(std::string_view text) : buffer_(std::string(text)) {}

  String& append(char c) { buffer_.append(c); return *this; }
  String& append(int32_t value) { buffer_.append(value); return *this; }
  String& append(int64_t value) { buffer_.append(value); return *this; }
  String& append(const char* text) { buffer_.append(text ? std::string_view(text) : "<null>"); return *this; }
  String& append(std::string_view text) { buffer_.append(text); return *this; }
  String& append(const String& text) { buffer_.append(text.str()); return *this; }

  bool equals(std::string_view text) const { return str() == text; }
  // Both sides upper-cased.
  bool equalsIgnoreCase(std::string_view text) const;
  bool startsWith(std::string_view text) const { return str().starts_with(text); }
  bool endsWith(std::string_view text) const { return str().ends_with(text); }
  // Ignores letter case, character by character after lower-casing both;
  // negative, zero or positive.
  int compareTo(std::string_view text) const;

  // -1 when absent.
  int indexOf(std::string_view text, int from = 0) const;
  int lastIndexOf(std::string_view text) const;

  String substring(int begin) const { return substring(begin, length()); }
  String substring(int begin, int end) const { return String(buffer_.substring(begin, end)); }
  String replace(char oldChar, char newChar) const;
  String toUpperCase() const;

  int length() const { return buffer_.length(); }
  char charAt(int i) const { return buffer_.charAt(i); }
  const char* cstr() const { return str().c_str(); }
  const std::string& str() const { return buffer_.str(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }

  bool operator==(const String& other) const { return str() == other.str(); }

 private:
  StringBuffer buffer_;
};

// Case-insensitive comparison as String::compareTo does it.
int compareIgnoreCase(std::string_view a, std::string_view b);

}  // namespace tav
