#include "foundation/string.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "foundation/diagnostics.h"
#include "foundation/exception.h"

namespace tav {

namespace {
// Only the leak warning reads these; relaxed counting is enough.
std::atomic<int> gLive{0};
std::atomic<long long> gMade{0};
std::atomic<int> gWarnAt{100};

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
}  // namespace

void StringBuffer::counted() {
  gMade.fetch_add(1, std::memory_order_relaxed);
  int live = gLive.fetch_add(1, std::memory_order_relaxed) + 1;
  int threshold = gWarnAt.load(std::memory_order_relaxed);
  if (live > threshold && gWarnAt.compare_exchange_strong(threshold, threshold + 100)) {
    diagnosticLog(1, formatText(200, "StringBuffer: no = %lld existing = %d",
                                gMade.load(std::memory_order_relaxed), live));
  }
}

StringBuffer::StringBuffer() { counted(); }
StringBuffer::StringBuffer(std::string text) : text_(std::move(text)) { counted(); }
StringBuffer::StringBuffer(const StringBuffer& other) : text_(other.text_) { counted(); }
StringBuffer::StringBuffer(StringBuffer&& other) noexcept : text_(std::move(other.text_)) { counted(); }
StringBuffer::~StringBuffer() { gLive.fetch_sub(1, std::memory_order_relaxed); }

int StringBuffer::liveCount() { return gLive.load(); }
long long StringBuffer::madeCount() { return gMade.load(); }

char StringBuffer::charAt(int i) const {
  if (i < 0 || i >= length())
    throw Exception::format("StringBuffer::charAt: index = %d, len = %d", i, length());
  return text_[static_cast<size_t>(i)];
}

void StringBuffer::setCharAt(int i, char c) {
  if (i < 0 || i >= length())
    throw Exception::format("StringBuffer::setCharAt: index = %d, len = %d", i, length());
  text_[static_cast<size_t>(i)] = c;
}

std::string StringBuffer::substring(int b, int e) const {
  if (b < 0 || e < b || e > length())
    throw Exception::format("StringBuffer::substring: beginIndex = %d, endIndex = %d, len = %d", b, e,
                            length());
  return text_.substr(static_cast<size_t>(b), static_cast<size_t>(e - b));
}

void StringBuffer::remove(int b, int e) {
  if (b < 0 || e < b || e > length())
    throw Exception::format("StringBuffer::substring: beginIndex = %d, endIndex = %d, len = %d", b, e,
                            length());
  text_.erase(static_cast<size_t>(b), static_cast<size_t>(e - b));
}

void StringBuffer::insert(int position, std::string_view text) {
  position = std::clamp(position, 0, length());
  text_.insert(static_cast<size_t>(position), text);
}

StringBuffer& StringBuffer::append(char c) { text_.push_back(c); return *this; }
StringBuffer& StringBuffer::append(int32_t value) { text_ += std::to_string(value); return *this; }
StringBuffer& StringBuffer::append(int64_t value) { text_ += std::to_string(value); return *this; }
StringBuffer& StringBuffer::append(std::string_view text) { text_.append(text); return *this; }

int compareIgnoreCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = static_cast<unsigned char>(lower(a[i])) - static_cast<unsigned char>(lower(b[i]));
    if (d != 0) return d;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool String::equalsIgnoreCase(std::string_view text) const {
  const std::string& s = str();
  if (s.size() != text.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (upper(s[i]) != upper(text[i])) return false;
  return true;
}

int String::compareTo(std::string_view text) const { return compareIgnoreCase(str(), text); }

int String::indexOf(std::string_view text, int from) const {
  if (from < 0) from = 0;
  size_t pos = str().find(text, static_cast<size_t>(from));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int String::lastIndexOf(std::string_view text) const {
  size_t pos = str().rfind(text);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

String String::replace(char oldChar, char newChar) const {
  std::string s = str();
  std::replace(s.begin(), s.end(), oldChar, newChar);
  return String(std::move(s));
}

String String::toUpperCase() const {
  std::string s = str();
  std::transform(s.begin(), s.end(), s.begin(), upper);
  return String(std::move(s));
}

}  // namespace tav
