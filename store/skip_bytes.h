// Reading and dropping the raw bytes announced by an upload command that is
// refused, so that the next command line is read where it begins.
// Works on the caller's stream; the caller's thread only.
#pragma once

#include <cstdint>

namespace tav {

class InputStream;

// Reads and drops up to `count` bytes (nothing for a count of 0 or less);
// stops early at the end of input or on a read error. Returns the number
// dropped. Throws what the stream throws.
int64_t skipBytes(InputStream& in, int64_t count);

}  // namespace tav
