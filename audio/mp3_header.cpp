// readMP3Header: the first MPEG audio frame header (ISO/IEC 11172-3 and
// 13818-3) behind whatever tag data comes first.
#include "audio/audio_headers.h"
#include "foundation/exception.h"

namespace tav {

namespace {

// kbit/s by version (MPEG-1, MPEG-2), layer (I, II, III) and bitrate index
// 1-14; index 0 (free format) is reported as 1.
constexpr int kBitrates[2][3][15] = {
    {{1, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {1, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {1, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{1, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

constexpr int kSampleRates[2][4] = {{44100, 48000, 32000, -1}, {22050, 24000, 16000, -1}};

int readOrThrow(ByteSource& in) {
  int byte = in.read();
  if (byte < 0) throw Exception("is not a MP3");
  return byte;
}

}  // namespace

MP3Header readMP3Header(ByteSource& in) {
  MP3Header header;
  int second = 0;
  int third = 0;
  for (;;) {
    if (readOrThrow(in) != 0xFF) {
      header.offset += 1;
      continue;
    }
    // The byte after a lone 0xFF is not taken as the start of a sync again.
    second = in.read();
    if (second < 0xF0) {
      header.offset += 2;
      continue;
    }
    third = readOrThrow(in);
    if (third >= 0xF0) {
      header.offset += 3;
      continue;
    }
    break;
  }
  header.version = (second & 0x08) != 0 ? 1 : 2;
  int layerCode = (second >> 1) & 0x03;
  header.layer = layerCode == 0 ? 0 : 4 - layerCode;
  // The reserved layer code names no table; its frames carry no usable rate.
  header.bitrate = header.layer == 0 ? 0 : kBitrates[header.version - 1][header.layer - 1][third >> 4];
  header.sampleRate = kSampleRates[header.version - 1][(third >> 2) & 0x03];
  header.channels = (readOrThrow(in) >> 6) == 3 ? 1 : 2;
  header.fileSize = in.size();
  header.bytesPerSecond = static_cast<int64_t>(header.bitrate) * 125;
  return header;
}

MP3Header readMP3Header(const std::string& path) {
  FileByteSource in(path);
  return readMP3Header(in);
}

int64_t playTime(const MP3Header& header) {
  return header.bytesPerSecond < 1 ? 0 : header.fileSize / header.bytesPerSecond;
}

}  // namespace tav
