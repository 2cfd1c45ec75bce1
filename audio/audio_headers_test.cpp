/*
 * Checks what the header readers report for two sorts of input: files that sox, lame and oggenc
 * make in a temporary directory, and byte strings put together by hand. The real files go through
 * the path forms; the handmade strings mostly go through BufferByteSource and reach cases that are
 * hard to get from an encoder, such as a reserved sample rate or a page cut short. The last test
 * calls audioListingSuffix and so covers reading, play times and the handling of reader errors
 * together.
 */
#include "audio/audio_headers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "audio/audio_listing.h"
#include "audio/audio_test_util.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_message.h"
#include "audio/tool_audio_conversion.h"

namespace tav {
namespace {

using test::thrownMessage;

// Low byte first, as WAV and Vorbis store their numbers: 44100 is 0xAC44 and gives 44 AC 00 00.
std::string le32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

std::string le64(int64_t value) { return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32)); }

// An Ogg page header up to its granule position.
std::string oggPage(int headerType, int64_t granule) {
  // The explicit length 5 keeps the zero byte, which would otherwise end the literal. headerType
  // carries the page flags: 2 begins a stream, 4 ends it, 0 is a page in between.
  return std::string("OggS\0", 5) + static_cast<char>(headerType) + le64(granule) + std::string(10, '\x01');
}

// The identification packet of Vorbis I.
std::string vorbisIdentification(uint32_t version, int channels, uint32_t rate) {
  return "\x1e\x01vorbis" + le32(version) + static_cast<char>(channels) + le32(rate) + std::string(16, '\0');
}

// Bytes of a fixed seed that never form a frame sync.
std::string randomBytesWithoutSync(size_t count) {
  std::mt19937 generator(5);
  std::string bytes;
  while (bytes.size() < count) {
    char c = static_cast<char>(generator() & 0xFF);
    // A frame sync starts with 0xFF, so leaving out that one value rules out a sync at any
    // position; the loop draws again until count is reached.
    if (c != '\xFF') bytes += c;
  }
  return bytes;
}

class AudioHeadersTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(AudioHeadersTest, WavOfCdAudioIsRecognised) {
  testing::makeWav(dir_ / "cd.wav", 44100, 2, 1);
  WAVHeader header = readWAVHeader(dir_ / "cd.wav");
  EXPECT_EQ(header.formatCode, 1);
  EXPECT_EQ(header.channels, 2);
  EXPECT_EQ(header.sampleRate, 44100);
  EXPECT_EQ(header.bytesPerSecond, 176400);
  EXPECT_EQ(header.blockAlign, 4);
  EXPECT_EQ(header.dataSize, 176400);
  EXPECT_EQ(playTime(header), 1);
  EXPECT_TRUE(isCdAudio(header));
}

TEST_F(AudioHeadersTest, OnlySixteenBitStereoAt44100IsCdAudio) {
  testing::makeWav(dir_ / "cd.wav", 44100, 2, 0.1);
  testing::makeWav(dir_ / "mono.wav", 22050, 1, 0.1);
  testing::makeWav(dir_ / "48k.wav", 48000, 2, 0.1);
  testing::makeWav(dir_ / "24bit.wav", 44100, 2, 0.1, 24);
  testing::makeFloatWav(dir_ / "float.wav", 0.1);
  // These 46 bytes exceed the 44 of a header, so the refusal comes from the missing RIFF tag and
  // not from the length.
  test::writeFile(dir_ / "text.wav", "not a wav at all, but long enough for a header");
  ToolAudioConversion conversion(AudioSettings{});
  struct Case {
    const char* name;
    bool cdAudio;
  } cases[] = {{"cd.wav", true},     {"mono.wav", false},  {"48k.wav", false},
               {"24bit.wav", false}, {"float.wav", false}, {"text.wav", false},
               {"missing.wav", false}};
  // missing.wav is never written: a file that cannot be opened or read as WAV has to give false
  // here, not an exception.
  for (const Case& c : cases) EXPECT_EQ(conversion.isCdAudioWav(dir_ / c.name), c.cdAudio) << c.name;
}

TEST_F(AudioHeadersTest, ReadersReportTheirErrors) {
  testing::makeFloatWav(dir_ / "float.wav", 0.1);
  testing::makeWav(dir_ / "m22.wav", 22050, 1, 1);
  testing::makeOgg(dir_ / "m22.wav", dir_ / "m22.ogg");
  std::string ogg = test::readFile(dir_ / "m22.ogg");
  // The signature is 7 bytes long, so this is the low byte of the little-endian version; setting
  // it to 1 makes vorbis_version 1.
  size_t version = ogg.find("\x01vorbis") + 7;
  ASSERT_LT(version, ogg.size());
  ogg[version] = 1;
  test::writeFile(dir_ / "v1.ogg", ogg);
  test::writeFile(dir_ / "short.wav", std::string("RIFF\0\0\0\0WAVE", 12));
  test::writeFile(dir_ / "random.mp3", randomBytesWithoutSync(20000));
  // Ends inside the sample rate: version 0, 2 channels, then two of the rate's four bytes.
  test::writeFile(dir_ / "cut.ogg", "\x01vorbis" + le32(0) + "\x02\x44\xac");

  EXPECT_EQ(thrownMessage([&] { readWAVHeader(dir_ / "float.wav"); }), "has an invalid format");
  EXPECT_EQ(thrownMessage([&] { readWAVHeader(dir_ / "short.wav"); }), "is not a WAV");
  EXPECT_EQ(thrownMessage([&] { readWAVHeader(dir_ / "m22.ogg"); }), "is not a WAV");
  EXPECT_EQ(thrownMessage([&] { readMP3Header(dir_ / "random.mp3"); }), "is not a MP3");
  EXPECT_EQ(thrownMessage([&] { readOggHeader(dir_ / "v1.ogg"); }), "unknown vorbis_version 1");
  EXPECT_EQ(thrownMessage([&] { readOggHeader(dir_ / "m22.wav"); }), "no Vorbis identification header");
  EXPECT_EQ(thrownMessage([&] { readOggHeader(dir_ / "cut.ogg"); }), "Unexpected end of input stream");
  EXPECT_EQ(thrownMessage([&] { readMP3Header(dir_ / "missing.mp3"); }), "Cannot open " + dir_ / "missing.mp3");
}

TEST_F(AudioHeadersTest, Mp3BehindTagDataIsFound) {
  testing::makeWav(dir_ / "s44.wav", 44100, 2, 1);
  testing::makeMp3(dir_ / "s44.wav", dir_ / "plain.mp3");
  std::string tag(100, 'T');
  test::writeFile(dir_ / "tagged.mp3", tag + test::readFile(dir_ / "plain.mp3"));
  MP3Header header = readMP3Header(dir_ / "tagged.mp3");
  EXPECT_EQ(header.offset, 100);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.layer, 3);
  EXPECT_EQ(header.bitrate, 128);
  EXPECT_EQ(header.sampleRate, 44100);
  EXPECT_EQ(header.channels, 2);
  EXPECT_EQ(header.fileSize, static_cast<int64_t>(test::readFile(dir_ / "tagged.mp3").size()));
}

TEST(Mp3Header, PlayTimeComesFromTheFileSizeAndBitrate) {
  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo.
  std::string file = std::string("\xFF\xFB\x90\x64", 4);
  file.resize(1280000, '\0');
  BufferByteSource in(file);
  MP3Header header = readMP3Header(in);
  // 128 kbit/s are 128000 / 8 = 16000 bytes per second, and 1280000 / 16000 = 80 seconds. The zero
  // bytes are no frames, so the time has to come from the size.
  EXPECT_EQ(header.bytesPerSecond, 16000);
  EXPECT_EQ(playTime(header), 80);
}

// The second byte holds version and layer, the third the bitrate index in its high four bits and
// the sample rate code below it, the fourth the channel mode in its top two bits. 0x90 is index 9,
// 128 kbit/s for MPEG-1 Layer III, with code 0 for 44100 Hz; 0x0C is index 0 with the reserved
// rate code, hence 1 and -1.
TEST(Mp3Header, SyncSearchFollowsItsRules) {
  struct Case {
    std::string bytes;
    int64_t offset;
    int version, layer, bitrate, sampleRate, channels;
  } cases[] = {
      // 0xFF then a byte below 0xF0: both are passed over.
      {std::string("\x00\xFF\x12\xFF\xFB\x90\x64", 7), 3, 1, 3, 128, 44100, 2},
      // A bitrate index of 15 is no frame.
      {std::string("\xFF\xFB\xF0\xFF\xFB\x90\xC0", 7), 3, 1, 3, 128, 44100, 1},
      // MPEG-2 Layer III at 64 kbit/s, 22050 Hz; free format counts as 1.
      {std::string("\xFF\xF3\x80\x00", 4), 0, 2, 3, 64, 22050, 2},
      {std::string("\xFF\xFD\x0C\x00", 4), 0, 1, 2, 1, -1, 2},
      {std::string("\xFF\xFF\x10\x00", 4), 0, 1, 1, 32, 44100, 2},
  };
  for (const Case& c : cases) {
    BufferByteSource in(c.bytes);
    MP3Header header = readMP3Header(in);
    EXPECT_EQ(header.offset, c.offset) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.layer, c.layer);
    EXPECT_EQ(header.bitrate, c.bitrate);
    EXPECT_EQ(header.sampleRate, c.sampleRate);
    EXPECT_EQ(header.channels, c.channels);
  }
  // A sync cut off before its fourth byte is no frame either.
  std::string cutBytes("\xFF\xFB\x90", 3);
  BufferByteSource cut(cutBytes);
  EXPECT_EQ(thrownMessage([&] { readMP3Header(cut); }), "is not a MP3");
}

TEST_F(AudioHeadersTest, OggPlayTimeComesFromTheLastGranulePosition) {
  testing::makeWav(dir_ / "ten.wav", 44100, 2, 10);
  testing::makeOgg(dir_ / "ten.wav", dir_ / "ten.ogg");
  OggHeader header = readOggHeader(dir_ / "ten.ogg");
  EXPECT_EQ(header.channels, 2);
  EXPECT_EQ(header.sampleRate, 44100);
  EXPECT_EQ(header.vorbisVersion, 0);
  // Vorbis counts granules in samples per channel, so ten seconds of stereo end at 10 * 44100 and
  // not at twice that.
  EXPECT_EQ(header.granulePosition, 441000);
  EXPECT_EQ(playTime(header), 10);
}

TEST(OggHeader, OnlyFlaggedPagesInTheTailCount) {
  std::string start = oggPage(2, 0) + vorbisIdentification(0, 2, 44100);
  // Longer than the 16384 bytes searched at the end, so a page in front of the filler lies outside
  // the tail. In the second case this hides the flagged page with 441000, and the unflagged one
  // behind it does not count, which leaves 0. The cut-off page has the end flag but one byte of
  // its granule position, so 88200 stays.
  std::string filler(20000, 'x');
  struct Case {
    const char* what;
    std::string file;
    int64_t granule;
  } cases[] = {
      {"end of stream page last", start + filler + oggPage(0, 100) + oggPage(4, 441000), 441000},
      {"no flagged page in the tail", start + oggPage(4, 441000) + filler + oggPage(0, 88200), 0},
      {"short file searched from the header on", start + oggPage(0, 1000) + oggPage(4, 88200), 88200},
      {"cut-off page ends the search", start + filler + oggPage(4, 88200) + std::string("OggS\0\x04\x01", 7), 88200},
  };
  for (const Case& c : cases) {
    BufferByteSource in(c.file);
    OggHeader header = readOggHeader(in);
    EXPECT_EQ(header.granulePosition, c.granule) << c.what;
    EXPECT_EQ(header.fileSize, static_cast<int64_t>(c.file.size())) << c.what;
  }
  // A sample rate of 0 gives no play time.
  std::string noRate = oggPage(2, 0) + vorbisIdentification(0, 2, 0) + oggPage(4, 441000);
  BufferByteSource in(noRate);
  OggHeader header = readOggHeader(in);
  EXPECT_EQ(header.granulePosition, 441000);
  EXPECT_EQ(playTime(header), 0);
}

TEST_F(AudioHeadersTest, ListingSuffixNamesTheKindAndPlayTime) {
  testing::makeWav(dir_ / "one.wav", 44100, 2, 1);
  std::string mp3 = std::string("\xFF\xFB\x90\x64", 4);
  mp3.resize(1280000, '\0');
  test::writeFile(dir_ / "long.mp3", mp3);
  test::writeFile(dir_ / "broken.ogg", "nothing");
  struct Case {
    const char* name;
    const char* file;
    const char* suffix;
  } cases[] = {
      {"one.wav", "one.wav", " WAV 1"},       {"ONE.WAV", "one.wav", " WAV 1"},
      {"long.mp3", "long.mp3", " MP3 80"},    {"LONG.MP3", "long.mp3", " MP3 80"},
      {"broken.ogg", "broken.ogg", " OGG 0"}, {"gone.OGG", "gone.ogg", " OGG 0"},
      {"one.Wav", "one.wav", ""},            {"notes.txt", "one.wav", ""},
  };
  // The kind comes from the name and the time from the file: ONE.WAV reads one.wav, one.Wav has
  // neither accepted spelling, and gone.ogg does not exist and so shows 0.
  for (const Case& c : cases) EXPECT_EQ(audioListingSuffix(c.name, dir_ / c.file), c.suffix) << c.name;
}

}  // namespace
}  // namespace tav
