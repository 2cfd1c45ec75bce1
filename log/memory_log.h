// MemoryLog is the bounded copy of recent log lines shown on the web pages:
// the start-up head (kept for good), then at most one cut marker, then
// between 400 and 800 recent lines. Owned by Log and used only under its
// mutex; not thread-safe by itself.
#pragma once

#include <string>
#include <string_view>

namespace tav {

class MemoryLog {
 public:
  MemoryLog();

  // Appends one finished line; `message` is its text without the prefix.
  // The head is complete after 200 lines, or at once at the accept loop's
  // "waiting for request..." line.
  void append(std::string_view line, std::string_view message);
  // Appends "--> error\n" after the last line.
  void appendErrorMark();
  // A copy of everything; afterwards only the head remains and the cut
  // cycle starts again from it.
  std::string take();

 private:
  std::string text_;
  size_t headEnd_ = 0;
  size_t cutStart_ = 0;
  size_t cutEnd_ = 0;
  int lineCount_ = 0;  // counts up to the head size, then jumps and cycles
};

}  // namespace tav
