#include "process/process_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/exception.h"

namespace tav {

namespace {
constexpr std::string_view kLineEnds("\n\r\b", 3);
}

void LineSplitter::append(std::string_view bytes) {
  input_.append(bytes.substr(0, room()));
  takeDeferredBytes();
}

// Companions of an end that arrived in a later read than the end itself are
// taken as if they had come together, so that where the tool's writes fall
// does not change the lines.
void LineSplitter::takeDeferredBytes() {
  if (input_.empty()) return;
  if (inBackspaceRun_) {
    size_t run = 0;
    while (run < input_.size() && input_[run] == '\b') {
      if (!line_.empty()) line_.pop_back();
      ++run;
    }
    input_.erase(0, run);
    if (input_.empty()) return;
    inBackspaceRun_ = false;
  }
  if (lineFeedMayFollow_) {
    if (input_[0] == '\n') input_.erase(0, 1);
    lineFeedMayFollow_ = false;
  }
}

size_t LineSplitter::findEnd() const { return input_.find_first_of(kLineEnds); }

bool LineSplitter::hasLine() const {
  return findEnd() != std::string::npos || line_.size() + input_.size() >= kCapacity;
}

std::optional<std::string_view> LineSplitter::next() {
  size_t end = findEnd();
  if (end != std::string::npos && line_.size() + end > kCapacity) end = std::string::npos;
  bool full = line_.size() + input_.size() >= kCapacity;
  if (end == std::string::npos && !full && (!ended_ || input_.empty())) return std::nullopt;

  size_t take = end != std::string::npos ? end : std::min(input_.size(), kCapacity - line_.size());
  line_.append(input_, 0, take);
  current_ = line_;
  size_t consumed = take;
  if (end == std::string::npos) {
    line_.clear();
  } else if (input_[end] == '\b') {
    while (consumed < input_.size() && input_[consumed] == '\b') {
      if (!line_.empty()) line_.pop_back();
      ++consumed;
    }
    inBackspaceRun_ = consumed == input_.size();
  } else {
    line_.clear();
    ++consumed;
    if (consumed < input_.size()) {
      if (input_[consumed] == '\n') ++consumed;
    } else {
      lineFeedMayFollow_ = true;
    }
  }
  input_.erase(0, consumed);
  return std::string_view(current_);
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
