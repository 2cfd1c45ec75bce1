// Turns the answer to createImage back into the image: each "701 sector N"
// line is followed by the sector's 2048 raw bytes, which go to their place
// N in the file; a "702" placeholder line stands for sectors the server
// skipped, which stay zero. Other lines of the job go to the follower's
// callback. Owned by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/wire.h"

namespace tav::client {

class LineReader;

inline constexpr size_t kSectorBytes = 2048;

class ImageReceiver {
 public:
  // Writes into the open descriptor (a regular file: gaps become holes).
  explicit ImageReceiver(int fd) : fd_(fd) {}

  // Handles the line; true when it was a sector line (its bytes are then
  // read from `reader` within `millis`). Throws Exception "the image
  // stream ended inside sector %d" or "cannot write the image: %s".
  bool take(const ServerLine& line, LineReader& reader, int millis);
  // Sets the file's length to the sectors seen; call after the final OK.
  void finish();

  int64_t sectors() const { return sectors_; }

 private:
  int fd_;
  int64_t sectors_ = 0;
  std::string sector_;
};

}  // namespace tav::client
