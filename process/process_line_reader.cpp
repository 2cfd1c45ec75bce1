#include "process/process_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "foundation/exception.h"

namespace tav {

void LineSplitter::append(std::string_view bytes) {
  input_.erase(0, position_);
  position_ = 0;
  input_.append(bytes.substr(0, room()));
  advance();
}

void LineSplitter::markEnd() {
  ended_ = true;
  advance();
}

std::optional<std::string_view> LineSplitter::next() {
  if (!ready_) return std::nullopt;
  current_ = std::move(*ready_);
  ready_.reset();
  advance();
  return std::string_view(current_);
}

void LineSplitter::finishLine(std::string text) {
  ready_ = std::move(text);
  lineHasNewBytes_ = false;
}

// A byte that the end before it claims: true when it was taken as part of
// that end.
bool LineSplitter::takeCompanion(char byte) {
  if (inBackspaceRun_) {
    if (byte == '\b') {
      if (!line_.empty()) line_.pop_back();
      return true;
    }
    inBackspaceRun_ = false;
  }
  if (lineFeedMayFollow_) {
    lineFeedMayFollow_ = false;
    return byte == '\n';
  }
  return false;
}

void LineSplitter::advance() {
  while (!ready_ && position_ < input_.size()) {
    char byte = input_[position_++];
    if (takeCompanion(byte)) continue;
    switch (byte) {
      case '\n':
      case '\r':
        finishLine(std::exchange(line_, {}));
        lineFeedMayFollow_ = true;
        break;
      case '\b':
        finishLine(line_);
        if (!line_.empty()) line_.pop_back();
        inBackspaceRun_ = true;
        break;
      default:
        line_.push_back(byte);
        lineHasNewBytes_ = true;
        if (line_.size() == kCapacity) {
          finishLine(std::exchange(line_, {}));
          lineFeedMayFollow_ = true;
        }
        break;
    }
  }
  // What a redraw left behind is no line of its own at the end; only bytes
  // that came after the last end are.
  if (!ready_ && ended_ && position_ == input_.size() && lineHasNewBytes_) finishLine(std::exchange(line_, {}));
}

std::vector<std::string> splitLines(std::string_view bytes) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (;;) {
    while (std::optional<std::string_view> line = splitter.next()) lines.emplace_back(*line);
    if (splitter.ended()) return lines;
    if (bytes.empty()) {
      splitter.markEnd();
      continue;
    }
    size_t count = std::min(splitter.room(), bytes.size());
    splitter.append(bytes.substr(0, count));
    bytes.remove_prefix(count);
  }
}

OutputLineReader::OutputLineReader(int fd, Clock& clock, int sliceMillis)
    : fd_(fd), clock_(clock), sliceMillis_(sliceMillis > 0 ? sliceMillis : 1000) {}

std::optional<std::string_view> OutputLineReader::readLine(int timeoutSeconds) {
  while (!splitter_.hasLine() && !splitter_.ended()) {
    if (timeoutSeconds > 0) waitReadable(timeoutSeconds);
    readOnce(timeoutSeconds);
  }
  return splitter_.next();
}

void OutputLineReader::waitReadable(int timeoutSeconds) {
  time_t start = clock_.now();
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutSeconds > 0 ? sliceMillis_ : -1);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;  // a failing poll shows in read
    if (timeoutSeconds > 0 && clock_.now() - start >= timeoutSeconds) throw Exception("timeout");
  }
}

void OutputLineReader::readOnce(int timeoutSeconds) {
  char buffer[LineSplitter::kCapacity];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, splitter_.room());
    if (n > 0) {
      splitter_.append(std::string_view(buffer, static_cast<size_t>(n)));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    // Raw reads (readOutput) may have left the descriptor non-blocking.
    if (n < 0 && errno == EAGAIN) {
      waitReadable(timeoutSeconds);
      continue;
    }
    splitter_.markEnd();  // end of output, or an error that ends it as well
    return;
  }
}

}  // namespace tav
