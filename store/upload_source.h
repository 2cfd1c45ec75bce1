// UploadSource is offered by a stream that can read straight into the
// caller's memory: an upload's bytes then land in the chunk the session
// writes to the spool without a copy through the stream's own buffer.
// Implemented by the command connection's stream; called by the session on
// that connection's thread.
#pragma once

#include <cstddef>

namespace tav {

class UploadSource {
 public:
  virtual ~UploadSource() = default;
  // Up to `length` bytes (what the stream holds first); 0 at end of input,
  // negative on an error.
  virtual long readInto(char* to, size_t length) = 0;
};

}  // namespace tav
