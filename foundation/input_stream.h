// Byte input streams. InputStream reads a descriptor through a buffer;
// BufferInputStream serves a memory buffer (parsers run the same way from a
// socket, a string or a fuzzer); MarkInputStream is the socket's reader that
// can step back to a mark, which the protocol selection needs.
// Not thread-safe: one thread reads a stream at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// With one capacity the buffer is allocated at once and keeps its size.
// With two it is allocated at the first read, so a stream that is never
// read costs nothing; it starts at `capacity` bytes and, up to
// `maxCapacity`, doubles whenever a read fills it (more is waiting) and
// grows at once to what readBytes asks for. A subclass that reads into the
// buffer itself makes room with prepareRoom() and reports with noteRead().
class InputStream {
 public:
  explicit InputStream(int fd, size_t capacity = 16384);
  InputStream(int fd, size_t capacity, size_t maxCapacity);
  virtual ~InputStream() = default;

  // Next byte 0..255, or -1 when fill() gave less than one byte. An
  // Exception whose message contains "SSL connection" is end of input too.
  int read();
  // Reads into `out` up to a line feed (not stored) or until `size`-1 bytes
  // are stored. False only when input ends before the first byte. A carriage
  // return stays in the text.
  bool readLine(std::string& out, size_t size);
  // Up to `length` bytes; 0 at end of input, negative on error. Takes what
  // is buffered first.
  long readBytes(char* buffer, size_t length);

  int fd() const { return fd_; }
  // Bytes that can be read without waiting for the descriptor: those in
  // the buffer, and those a layer between the descriptor and the buffer
  // (TLS) already holds. A wait for input asks this before it polls.
  virtual size_t pending() const { return end_ - position_; }

 protected:
  // When everything was consumed, resets position and end; then reads once
  // into the free part of the buffer. Returns the count (0 at end, <0 error).
  virtual long fill();
  // Before a read into the buffer: moves to the front when everything was
  // consumed, allocates or grows the buffer as described above, and gives
  // the free room at its end (0 when it is full and cannot grow).
  size_t prepareRoom();
  // After a read of `n` bytes into `room`: a full read lets the buffer grow.
  void noteRead(long n, size_t room);
  // The capacity of the buffer, allocated or not.
  size_t capacity() const { return capacity_; }

  int fd_;
  std::vector<char> buffer_;
  size_t capacity_;
  size_t maxCapacity_;
  size_t position_ = 0;
  size_t end_ = 0;
};

class BufferInputStream : public InputStream {
 public:
  explicit BufferInputStream(std::string_view data);

 protected:
  long fill() override { return 0; }
};

class MarkInputStream {
 public:
  explicit MarkInputStream(int fd);

  // Makes sure the buffer holds at least limit + 1024 bytes and remembers
  // the position.
  void mark(size_t limit);
  // Next byte 0..255, or -1 at end of input or on a read error.
  int read();
  // Returns to the mark when it is still valid; gives the bytes stepped back.
  size_t reset();
  // True when buffered bytes remain or the descriptor becomes readable
  // (or is closed) within `millis`.
  bool available(int millis);
  // Steps back over the byte the last read() returned.
  void unread() { if (position_ > 0) --position_; }
  // Bytes read from the descriptor and not consumed yet; a protocol that
  // takes the connection over after the first move reads them first.
  size_t buffered() const { return end_ - position_; }
  // Called with the count of every read from the descriptor (on the
  // reading thread); none by default.
  void onReceived(std::function<void(size_t)> received) { received_ = std::move(received); }

 private:
  bool refill();

  int fd_;
  std::vector<char> buffer_;
  size_t position_ = 0;
  size_t end_ = 0;
  long markPosition_ = -1;
  size_t limit_ = 0;
  std::function<void(size_t)> received_;
};

// Reads one header item of an HTTP request from a MarkInputStream.
class HeaderTokenizer {
 public:
  enum Kind { kEnd = 0, kEndOfLine = 1, kToken = 3 };
  explicit HeaderTokenizer(MarkInputStream& in) : in_(in) {}

  // Skips blanks, tabs and other control bytes. A line feed, or a carriage
  // return optionally followed by one, gives kEndOfLine; end of input kEnd;
  // otherwise kToken with a single ":" or "," or a run of at most 1024 bytes
  // above the blank containing neither. The byte ending a token is left
  // unread; end of input inside a token gives kEnd.
  Kind next(std::string& token);

 private:
  int peek();
  MarkInputStream& in_;
};

}  // namespace tav
