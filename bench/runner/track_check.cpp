// The check of a produced track.
#include "bench/runner/track_check.h"

#include <filesystem>

#include "audio/audio_headers.h"
#include "foundation/exception.h"

namespace tav::bench {

// The format is checked before the size, so a file that fails both is reported as not CD audio. A
// file of 1044 bytes passes only with a dataSize of 1000.
int64_t checkedTrackSize(const std::string& path) {
  WAVHeader header = readWAVHeader(path);
  int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
  if (!isCdAudio(header)) throw Exception(path + " is not CD audio");
  if (header.dataSize != size - 44)
    throw Exception(path + ": the header says " + std::to_string(header.dataSize) + " data bytes, the file holds " +
                    std::to_string(size - 44));
  return size;
}

}  // namespace tav::bench
