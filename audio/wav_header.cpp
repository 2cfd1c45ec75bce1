// readWAVHeader: the fields of the canonical 44-byte header at their fixed
// offsets.
#include <cstring>

#include "audio/audio_headers.h"
#include "foundation/exception.h"

namespace tav {

namespace {

constexpr size_t kHeaderSize = 44;

// Begins with the highest byte and shifts it up: 44 AC 00 00 gives 0xAC44, which is 44100. A count
// above 4 would push bits out of a 32-bit result.
unsigned littleEndian(const unsigned char* bytes, int count) {
  unsigned value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

WAVHeader readWAVHeader(ByteSource& in) {
  unsigned char bytes[kHeaderSize];
  size_t count = 0;
  for (int byte; count < kHeaderSize && (byte = in.read()) >= 0;) bytes[count++] = static_cast<unsigned char>(byte);
  // The count is tested first, so a short input is refused before memcmp looks at bytes that were
  // never filled.
  if (count < kHeaderSize || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    throw Exception("is not a WAV");
  WAVHeader header;
  header.formatCode = static_cast<int>(littleEndian(bytes + 20, 2));
  header.channels = static_cast<int>(littleEndian(bytes + 22, 2));
  header.sampleRate = littleEndian(bytes + 24, 4);
  header.bytesPerSecond = littleEndian(bytes + 28, 4);
  header.blockAlign = static_cast<int>(littleEndian(bytes + 32, 2));
  header.dataSize = littleEndian(bytes + 40, 4);
  if (header.formatCode != 1) throw Exception("has an invalid format");
  return header;
}

WAVHeader readWAVHeader(const std::string& path) {
  FileByteSource in(path);
  return readWAVHeader(in);
}

int64_t playTime(const WAVHeader& header) {
  // Whole seconds, rounded down; a zero rate gives 0 instead of a division by zero.
  return header.bytesPerSecond == 0 ? 0 : header.dataSize / header.bytesPerSecond;
}

bool isCdAudio(const WAVHeader& header) {
  // The sample width is derived: a blockAlign of 4 with 2 channels gives 4 * 8 / 2 = 16 bits. The
  // channel test must stay in front, as it keeps zero channels out of the division.
  return header.channels == 2 && header.blockAlign * 8 / header.channels == 16 && header.sampleRate == 44100;
}

}  // namespace tav
