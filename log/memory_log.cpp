#include "log/memory_log.h"

namespace tav {

namespace {
constexpr size_t kInitialCapacity = 8192;
constexpr int kHeadLines = 200;
// With the count at 600 (400 lines after the head) the cut end is marked;
// at 1000 those 400 lines go, so 400 to 800 recent lines stay.
constexpr int kMarkCutAt = 600;
constexpr int kCutAt = 1000;
constexpr std::string_view kHeadComplete = "waiting for request...";
constexpr std::string_view kCutMarker = "<-- cut -->\n";
constexpr std::string_view kErrorMark = "--> error\n";
}  // namespace

MemoryLog::MemoryLog() { text_.reserve(kInitialCapacity); }

void MemoryLog::append(std::string_view line, std::string_view message) {
  text_ += line;
  if (lineCount_ < kHeadLines) {
    headEnd_ = cutStart_ = cutEnd_ = text_.size();
    lineCount_ = message.starts_with(kHeadComplete) ? kHeadLines : lineCount_ + 1;
    return;
  }
  ++lineCount_;
  if (lineCount_ == kMarkCutAt) {
    cutEnd_ = text_.size();
  } else if (lineCount_ == kCutAt) {
    text_.replace(cutStart_, cutEnd_ - cutStart_, kCutMarker);
    cutEnd_ = text_.size();
    lineCount_ = kMarkCutAt;
  }
}

void MemoryLog::appendErrorMark() { text_ += kErrorMark; }

std::string MemoryLog::take() {
  std::string copy = text_;
  text_.resize(headEnd_);
  lineCount_ = kHeadLines;
  cutStart_ = cutEnd_ = headEnd_;
  return copy;
}

}  // namespace tav
