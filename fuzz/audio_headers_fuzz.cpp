// The WAV, MP3 and Ogg Vorbis header readers over the same bytes, as a file
// uploaded to the server would give them. Checked: only the readers' own
// exceptions escape, what a reader returns is what the bytes say, and play
// times are never negative.

#include <string>

#include "audio/audio_headers.h"
#include "audio/byte_source.h"
#include "foundation/exception.h"
#include "fuzz/fuzz_support.h"

namespace {

using tav::fuzz::require;

// Either a header comes back and must agree with the bytes, or one of two known messages is
// thrown. An exception of another type passes the handler and ends the run.
void checkWAV(std::string_view bytes) {
  tav::BufferByteSource in(bytes);
  try {
    tav::WAVHeader header = tav::readWAVHeader(in);
    // The size test must stand first: substr(8, 4) throws std::out_of_range when the input is
    // shorter than 8 bytes.
    require(bytes.size() >= 44 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE", "a WAV says so");
    require(header.formatCode == 1, "only PCM is read");
    require(tav::playTime(header) >= 0, "a play time is not negative");
    (void)tav::isCdAudio(header);
  } catch (const tav::Exception& e) {
    require(e.message() == "is not a WAV" || e.message() == "has an invalid format", "WAV errors");
  }
}

void checkMP3(std::string_view bytes) {
  tav::BufferByteSource in(bytes);
  try {
    tav::MP3Header header = tav::readMP3Header(in);
    size_t at = static_cast<size_t>(header.offset);
    // All four bytes from the offset on must exist, so offset 0 needs at least 4 bytes. This also
    // guards the two indexed reads that follow.
    require(header.offset >= 0 && at + 3 < bytes.size(), "the frame header lies inside the file");
    // The first twelve bits must be set: FF FB passes, FF E3 does not. Without the casts a signed
    // char would compare as negative.
    require(static_cast<unsigned char>(bytes[at]) == 0xFF && static_cast<unsigned char>(bytes[at + 1]) >= 0xF0,
            "a frame starts with its sync");
    require(header.version == 1 || header.version == 2, "MPEG-1 or MPEG-2");
    require(header.layer >= 0 && header.layer <= 3, "layer I, II, III or reserved");
    require(header.bitrate >= 0 && header.bytesPerSecond >= 0, "rates are not negative");
    require(header.fileSize == static_cast<int64_t>(bytes.size()), "the file size is the size");
    require(tav::playTime(header) >= 0, "a play time is not negative");
  } catch (const tav::Exception& e) {
    require(e.message() == "is not a MP3", "MP3 errors");
  }
}

void checkOgg(std::string_view bytes) {
  tav::BufferByteSource in(bytes);
  try {
    tav::OggHeader header = tav::readOggHeader(in);
    // The explicit length 7 covers the byte 1 and the six letters; the escape ends at 'v', which
    // is no hex digit.
    require(bytes.find(std::string_view("\x01vorbis", 7)) != std::string_view::npos, "an identification header");
    require(header.vorbisVersion == 0, "Vorbis I only");
    require(header.channels >= 0 && header.channels <= 255, "channels is one byte");
    require(tav::playTime(header) >= 0, "a play time is not negative");
  } catch (const tav::Exception& e) {
    const std::string& m = e.message();
    // rfind with position 0 tests for a prefix, so whatever follows the fixed words is accepted.
    require(m == "no Vorbis identification header" || m.rfind("unknown vorbis_version ", 0) == 0 ||
                m == "Unexpected end of input stream",
            "Ogg errors");
  }
}

}  // namespace

// Each check builds its own source over the bytes, so no reader starts where another stopped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = tav::fuzz::asText(data, size);
  checkWAV(bytes);
  checkMP3(bytes);
  checkOgg(bytes);
  return 0;
}
