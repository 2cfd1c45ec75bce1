// The audio header readers: what a WAV, MP3 or Ogg Vorbis file on the server
// says about itself, for the play times of the listings and for deciding
// whether a WAV file is CD audio already and may be linked unconverted.
// Pure functions over a ByteSource; the path forms open the file and close
// it again on every path. Any thread may call them.
#pragma once

#include <cstdint>
#include <string>

#include "audio/byte_source.h"

namespace tav {

struct WAVHeader {
  int formatCode = 0;
  int channels = 0;
  int64_t sampleRate = 0;
  int64_t bytesPerSecond = 0;
  int blockAlign = 0;
  int64_t dataSize = 0;
};

struct MP3Header {
  int64_t offset = 0;  // of the first frame sync
  int version = 0;     // 1 MPEG-1, 2 MPEG-2
  int layer = 0;       // 1, 2, 3; 0 for the reserved layer code
  int bitrate = 0;     // kbit/s; 1 for free format
  int sampleRate = 0;  // -1 for the reserved code
  int channels = 0;
  int64_t bytesPerSecond = 0;
  int64_t fileSize = 0;
};

struct OggHeader {
  int channels = 0;
  int32_t sampleRate = 0;
  int64_t fileSize = 0;
  int32_t vorbisVersion = 0;
  int64_t granulePosition = 0;  // of the last page flagged begin or end of stream
};

// The fields at the fixed offsets of a 44-byte header (chunks are not
// walked). Throws "is not a WAV" (fewer than 44 bytes, no "RIFF"/"WAVE") and
// "has an invalid format" (format code other than 1).
WAVHeader readWAVHeader(ByteSource& in);
// The first MPEG audio frame header. Throws "is not a MP3" when the source
// ends before one is found.
MP3Header readMP3Header(ByteSource& in);
// The Vorbis identification header and the granule position of the last
// flagged page in the last 16384 bytes. Throws "no Vorbis identification
// header", "unknown vorbis_version %d" and "Unexpected end of input stream".
OggHeader readOggHeader(ByteSource& in);

// The same on a file; they also throw "Cannot open " followed by the path.
WAVHeader readWAVHeader(const std::string& path);
MP3Header readMP3Header(const std::string& path);
OggHeader readOggHeader(const std::string& path);

// Play times in whole seconds; 0 when the rate is not usable.
int64_t playTime(const WAVHeader& header);
int64_t playTime(const MP3Header& header);
int64_t playTime(const OggHeader& header);

// 16-bit stereo at 44100 Hz: such a file can go onto a CD as it is.
bool isCdAudio(const WAVHeader& header);

}  // namespace tav
