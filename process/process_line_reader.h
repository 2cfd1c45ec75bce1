// LineSplitter cuts a tool's output bytes into lines: a line ends at a line
// feed, a carriage return or a backspace, or after 4096 bytes without an
// end. It is the byte-source seam of the line rules: the same splitter runs
// under a child's pipe (OutputLineReader), a string or a fuzzer.
// OutputLineReader feeds a LineSplitter from a descriptor, with time-outs
// measured on an injected Clock. Both belong to one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"

namespace tav {

class LineSplitter {
 public:
  static constexpr size_t kCapacity = 4096;

  // Bytes the input buffer can still take (0 means lines are waiting).
  size_t room() const { return kCapacity - (input_.size() - position_); }
  // Takes at most room() bytes; the rest is ignored.
  void append(std::string_view bytes);
  // No more bytes will come; the last bytes without an end form a line.
  void markEnd();
  bool ended() const { return ended_; }

  // True when next() would return a line without more bytes.
  bool hasLine() const { return ready_.has_value(); }

  // The next complete line, valid until the next call; none when more bytes
  // are needed or when the input has ended and nothing is left.
  //
  // The bytes are taken one at a time and a line boundary depends only on
  // the bytes themselves, never on how they were cut into reads:
  // - a line feed or carriage return ends a line, and a line feed right
  //   after it belongs to that end (carriage return with line feed, or two
  //   line feeds, give one end);
  // - a backspace ends a line too; then each backspace of that run removes
  //   one character, and what remains starts the next line, so that a
  //   redrawn figure ("x 12%", three backspaces, "13%") gives every state as
  //   a line ("x 12%", "x 13%");
  // - a line that reaches 4096 bytes ends there, and a line feed right after
  //   it belongs to that end.
  std::optional<std::string_view> next();

 private:
  // Consumes buffered bytes until a line is complete or the bytes run out.
  void advance();
  bool takeCompanion(char byte);
  void finishLine(std::string text);

  std::string input_;     // bytes received; those before position_ are consumed
  size_t position_ = 0;
  std::string line_;      // the line being collected (after backspaces)
  bool lineHasNewBytes_ = false;  // bytes arrived since the last end
  std::optional<std::string> ready_;
  std::string current_;   // what next() returned last
  bool ended_ = false;
  // The byte before was an end whose companions may follow: more
  // backspaces of the run, or the line feed that belongs to the end.
  bool inBackspaceRun_ = false;
  bool lineFeedMayFollow_ = false;
};

// The lines a LineSplitter gives for a whole text (a transcript).
std::vector<std::string> splitLines(std::string_view bytes);

class OutputLineReader {
 public:
  // `fd` stays owned by the caller. While a time-out runs, the descriptor is
  // polled in slices of `sliceMillis` and the quiet time is read from `clock`.
  OutputLineReader(int fd, Clock& clock, int sliceMillis);

  // The next line, or none at the end of the output. With a time-out above 0
  // throws Exception "timeout" when no complete line arrives within that
  // many seconds of quiet; 0 or less waits without limit.
  std::optional<std::string_view> readLine(int timeoutSeconds);
  bool hasLine() const { return splitter_.hasLine(); }

 private:
  void waitReadable(int timeoutSeconds);
  void readOnce(int timeoutSeconds);

  int fd_;
  Clock& clock_;
  int sliceMillis_;
  LineSplitter splitter_;
};

}  // namespace tav
