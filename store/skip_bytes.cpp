/*
 * Reads through a 16 KB stack buffer, capping each request at what is left, so that no byte beyond
 * the count is consumed.
 */
#include "store/skip_bytes.h"

#include <algorithm>

#include "foundation/input_stream.h"

namespace tav {

int64_t skipBytes(InputStream& in, int64_t count) {
  char buffer[16384];
  int64_t skipped = 0;
  while (skipped < count) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count - skipped, sizeof buffer));
    long n = in.readBytes(buffer, want);
    if (n <= 0) break;
    skipped += n;
  }
  return skipped;
}

}  // namespace tav
