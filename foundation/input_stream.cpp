/*
 * Buffers reads from a descriptor and splits them into bytes, lines, blocks or header tokens. In
 * InputStream, position_ and end_ bound the unread bytes: reads consume from position_, and fill
 * is called only once they meet. MarkInputStream keeps its own buffer and can step back to a
 * marked place, as long as refill has not dropped the mark. HeaderTokenizer works one byte ahead
 * on top of such a stream.
 */
#include "foundation/input_stream.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/exception.h"

namespace tav {

// Equal capacity and maximum mean that this buffer never grows; it is allocated at once.
InputStream::InputStream(int fd, size_t capacity)
    : fd_(fd), buffer_(capacity), capacity_(capacity), maxCapacity_(capacity) {}

// Nothing is allocated until the first prepareRoom; the capacity can then double up to
// maxCapacity.
InputStream::InputStream(int fd, size_t capacity, size_t maxCapacity)
    : fd_(fd), capacity_(capacity), maxCapacity_(std::max(capacity, maxCapacity)) {}

// Returns the free space behind end_. A drained buffer starts again at 0, and a full one doubles
// if it may, for example from 4096 to 8192. The result is 0 when unread data reaches the end of a
// buffer at its maximum.
size_t InputStream::prepareRoom() {
  if (position_ >= end_) position_ = end_ = 0;
  if (end_ >= capacity_ && capacity_ < maxCapacity_) capacity_ = std::min(maxCapacity_, 2 * capacity_);
  if (buffer_.size() < capacity_) buffer_.resize(capacity_);
  return buffer_.size() - end_;
}

void InputStream::noteRead(long n, size_t room) {
  if (n <= 0) return;
  end_ += static_cast<size_t>(n);
  // A read that filled all the room suggests more is waiting, so the next prepareRoom allocates
  // twice as much.
  if (static_cast<size_t>(n) == room && capacity_ < maxCapacity_) capacity_ = std::min(maxCapacity_, 2 * capacity_);
}

long InputStream::fill() {
  size_t room = prepareRoom();
  // With no room nothing is read, and the count of bytes still unread is returned instead.
  if (room == 0) return static_cast<long>(end_ - position_);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + end_, room);
  } while (n < 0 && errno == EINTR);
  noteRead(n, room);
  return n;
}

int InputStream::read() {
  if (position_ >= end_) {
    try {
      if (fill() < 1) return -1;
    } catch (const Exception& e) {
      if (e.message().find("SSL connection") != std::string::npos) return -1;
      throw;
    }
    if (position_ >= end_) return -1;
  }
  // The unsigned cast keeps a 0xFF byte at 255, distinct from the -1 for the end.
  return static_cast<unsigned char>(buffer_[position_++]);
}

// Size counts a terminator, so size 5 yields at most 4 bytes and the rest of the line stays for
// the next call. The newline is dropped but a "\r" is kept. An empty line returns true with empty
// text; false means the input ended before any byte.
bool InputStream::readLine(std::string& out, size_t size) {
  out.clear();
  bool any = false;
  while (out.size() + 1 < size) {
    int c = read();
    if (c < 0) break;
    any = true;
    if (c == '\n') break;
    out.push_back(static_cast<char>(c));
  }
  return any || !out.empty();
}

long InputStream::readBytes(char* buffer, size_t length) {
  if (length == 0) return 0;
  if (position_ >= end_) {
    // A large read (an upload) is served by large reads from the start.
    if (length > capacity_) capacity_ = std::min(maxCapacity_, length);
    try {
      long n = fill();
      if (n < 1) return n;
    } catch (const Exception& e) {
      if (e.message().find("SSL connection") != std::string::npos) return 0;
      throw;
    }
  }
  // Buffered bytes are handed out without waiting for more, so the caller may get fewer than it
  // asked for.
  size_t n = std::min(length, end_ - position_);
  std::memcpy(buffer, buffer_.data() + position_, n);
  position_ += n;
  return static_cast<long>(n);
}

BufferInputStream::BufferInputStream(std::string_view data) : InputStream(-1, data.size()) {
  // An empty vector's data() may be null, which memcpy must never get.
  if (!data.empty()) std::memcpy(buffer_.data(), data.data(), data.size());
  end_ = data.size();
}

MarkInputStream::MarkInputStream(int fd) : fd_(fd), buffer_(4096) {}

// Ensures a buffer of at least limit + 1024 bytes; a limit of 5000 grows 4096 to 6024.
void MarkInputStream::mark(size_t limit) {
  if (buffer_.size() < limit + 1024) {
    // Move the unread bytes to the front so the grown buffer starts with them.
    std::memmove(buffer_.data(), buffer_.data() + position_, end_ - position_);
    end_ -= position_;
    position_ = 0;
    buffer_.resize(limit + 1024);
  }
  markPosition_ = static_cast<long>(position_);
  limit_ = limit;
}

// Moves the bytes still needed to the front and reads behind them. With the mark at 100 and
// position and end at 300, bytes 100 to 299 move down, leaving the mark at 0 and both others at
// 200. A mark further back than its limit is dropped first.
bool MarkInputStream::refill() {
  size_t keepFrom = position_;
  if (markPosition_ >= 0) {
    if (position_ - static_cast<size_t>(markPosition_) > limit_) {
      markPosition_ = -1;
    } else {
      keepFrom = static_cast<size_t>(markPosition_);
    }
  }
  std::memmove(buffer_.data(), buffer_.data() + keepFrom, end_ - keepFrom);
  end_ -= keepFrom;
  position_ -= keepFrom;
  if (markPosition_ >= 0) markPosition_ = 0;
  if (end_ >= buffer_.size()) {
    // The mark holds the whole buffer: reading on invalidates it.
    markPosition_ = -1;
    std::memmove(buffer_.data(), buffer_.data() + position_, end_ - position_);
    end_ -= position_;
    position_ = 0;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  end_ += static_cast<size_t>(n);
  if (received_) received_(static_cast<size_t>(n));
  return true;
}

int MarkInputStream::read() {
  if (position_ >= end_ && !refill()) return -1;
  return static_cast<unsigned char>(buffer_[position_++]);
}

// Returns how many bytes are stepped back, or 0 without a valid mark. The mark stays set, so reset
// can be repeated.
size_t MarkInputStream::reset() {
  if (markPosition_ < 0) return 0;
  size_t back = position_ - static_cast<size_t>(markPosition_);
  position_ = static_cast<size_t>(markPosition_);
  return back;
}

bool MarkInputStream::available(int millis) {
  // Buffered bytes come first, because poll sees only what is still in the descriptor.
  if (position_ < end_) return true;
  struct pollfd p = {fd_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, millis);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

int HeaderTokenizer::peek() {
  int c = in_.read();
  if (c >= 0) in_.unread();
  return c;
}

// "Host: a,b" and a line end give "Host", ":", "a", ",", "b" and kEndOfLine. "\n", "\r" and "\r\n"
// each count as one line end; other control characters and blanks only separate tokens.
HeaderTokenizer::Kind HeaderTokenizer::next(std::string& token) {
  token.clear();
  for (;;) {
    int c = peek();
    if (c < 0) return kEnd;
    if (c == '\n') {
      in_.read();
      return kEndOfLine;
    }
    if (c == '\r') {
      in_.read();
      if (peek() == '\n') in_.read();
      return kEndOfLine;
    }
    if (c <= ' ') {
      in_.read();
      continue;
    }
    break;
  }
  int c = in_.read();
  if (c == ':' || c == ',') {
    token.push_back(static_cast<char>(c));
    return kToken;
  }
  token.push_back(static_cast<char>(c));
  // A longer word is cut at 1024 bytes, and its remainder comes back as the next token.
  while (token.size() < 1024) {
    c = peek();
    if (c < 0) return kEnd;
    if (c <= ' ' || c == ':' || c == ',') break;
    token.push_back(static_cast<char>(in_.read()));
  }
  return kToken;
}

}  // namespace tav
