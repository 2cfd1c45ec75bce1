// readOggHeader: the Vorbis identification header (Vorbis I) and the
// granule position of the last flagged Ogg page (RFC 3533) near the end.
#include <string_view>

#include "audio/audio_headers.h"
#include "foundation/exception.h"

namespace tav {

namespace {

// Only the tail of the file is searched for the last page: the granule
// position of the end-of-stream page is all the play time needs.
constexpr int64_t kTailSize = 16384;
constexpr std::string_view kIdentification("\x01vorbis", 7);
constexpr std::string_view kCapture("OggS\0", 5);
constexpr int kBeginOrEndOfStream = 0x06;

// Finds the identification packet the way it has always been found: after
// a mismatch the search goes on behind the mismatching byte.
bool skipToIdentification(ByteSource& in) {
  size_t matched = 0;
  while (matched < kIdentification.size()) {
    int byte = in.read();
    if (byte < 0) return false;
    matched = byte == static_cast<unsigned char>(kIdentification[matched]) ? matched + 1 : 0;
  }
  return true;
}

// Positions the source behind the next capture pattern.
bool skipToPage(ByteSource& in) {
  // No proper prefix of "OggS\0" ends in its first byte, so a mismatch can
  // only restart the match at that byte.
  size_t matched = 0;
  while (matched < kCapture.size()) {
    int byte = in.read();
    if (byte < 0) return false;
    if (byte == static_cast<unsigned char>(kCapture[matched])) {
      ++matched;
    } else {
      matched = byte == static_cast<unsigned char>(kCapture[0]) ? 1 : 0;
    }
  }
  return true;
}

}  // namespace

OggHeader readOggHeader(ByteSource& in) {
  OggHeader header;
  header.fileSize = in.size();
  if (!skipToIdentification(in)) throw Exception("no Vorbis identification header");
  header.vorbisVersion = in.readInt32LE();
  if (header.vorbisVersion != 0) throw Exception::format("unknown vorbis_version %d", header.vorbisVersion);
  int channels = in.read();
  if (channels < 0) throw Exception("Unexpected end of input stream");
  header.channels = channels;
  header.sampleRate = in.readInt32LE();
  // A file shorter than the tail is searched from where the reading stands.
  in.seek(header.fileSize - kTailSize);
  while (skipToPage(in)) {
    int type = in.read();
    int64_t granule;
    if (type < 0 || !in.readInt64LE(granule)) break;
    if ((type & kBeginOrEndOfStream) != 0) header.granulePosition = granule;
  }
  return header;
}

OggHeader readOggHeader(const std::string& path) {
  FileByteSource in(path);
  return readOggHeader(in);
}

int64_t playTime(const OggHeader& header) {
  if (header.sampleRate < 1 || header.granulePosition < 0) return 0;
  return header.granulePosition / header.sampleRate;
}

}  // namespace tav
