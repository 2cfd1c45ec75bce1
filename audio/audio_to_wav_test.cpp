/*
 * Runs uploads through converters, with the real decoders or with shell scripts in their place,
 * and checks the track file, the errors and the position of the upload stream. Typically create()
 * starts a converter, TrackFile feeds it pieces and appends its blocks to a file, and close()
 * drains the rest and puts the header in front. A text line behind the upload shows that exactly
 * the announced bytes were consumed. Since a decoder is a separate process, some script tests wait
 * on a fifo until it has reached a known state. Others check that no decoder outlives its
 * converter.
 */
#include "audio/audio_to_wav.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "audio/audio_headers.h"
#include "audio/audio_test_util.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_message.h"
#include "audio/tool_audio_conversion.h"

namespace tav {
namespace {

using test::thrownMessage;
using testing::TrackFile;

// Bytes of one second in CD format: 44100 frames * 2 channels * 2 bytes.
constexpr int64_t kOneSecond = 176400;

// True when no process (not even a zombie) has the pid any more.
bool reaped(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

std::string nextLine(InputStream& in) {
  std::string line;
  return in.readLine(line, 1024) ? line : "<end>";
}

class AudioToWavTest : public ::testing::Test {
 protected:
  AudioToWavTest() { options_.stopGraceMillis = 300; }

  std::unique_ptr<AudioConverter> create(const std::string& type, const AudioSettings& settings) {
    ToolAudioConversion conversion(settings, options_);
    return conversion.create(type);
  }
  std::unique_ptr<AudioConverter> create(const std::string& type) {
    return create(type, testing::installedDecoders());
  }

  // Uploads the file in pieces of `piece` bytes as one track and returns
  // the track file; the errors land in errors_.
  std::string convert(const std::string& type, const std::string& file, int64_t piece = 16384) {
    std::unique_ptr<AudioConverter> converter = create(type);
    std::string upload = test::readFile(file);
    BufferInputStream in(upload + "next\n");
    TrackFile track(*converter, dir_ / "track.wav");
    for (int64_t at = 0; at < static_cast<int64_t>(upload.size()); at += piece) {
      // The last piece is the remainder: 44144 bytes at 16384 go as 16384, 16384 and 11376.
      std::string error = track.store(in, std::min<int64_t>(piece, static_cast<int64_t>(upload.size()) - at));
      if (!error.empty()) errors_.push_back(error);
    }
    writtenBeforeClose_ = track.bytesWritten();
    std::string error = track.close();
    if (!error.empty()) errors_.push_back(error);
    // Any byte too many or too few taken from the stream would spoil this line.
    EXPECT_EQ(nextLine(in), "next");
    return test::readFile(dir_ / "track.wav");
  }

  // A stand-in decoder: a shell script with the given body.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_ / name;
    test::writeScript(path, "#!/bin/sh\n" + body + "\n");
    return path;
  }

  void expectCdAudioTrack(const std::string& track, int64_t dataSize) {
    ASSERT_EQ(static_cast<int64_t>(track.size()), 44 + dataSize);
    EXPECT_EQ(track.substr(0, 44), cdAudioHeader(static_cast<uint32_t>(dataSize)));
  }

  test::TempDir dir_;
  DecoderOptions options_;
  std::vector<std::string> errors_;
  int64_t writtenBeforeClose_ = 0;
};

TEST_F(AudioToWavTest, SilentWavGivesAnEmptyTrack) {
  testing::makeWav(dir_ / "silent.wav", 44100, 2, 0);
  // 44 bytes are a bare header, so the input surely has no samples.
  ASSERT_EQ(test::readFile(dir_ / "silent.wav").size(), 44u);
  std::string track = convert("wav", dir_ / "silent.wav");
  EXPECT_EQ(track, cdAudioHeader(0));
  EXPECT_TRUE(errors_.empty()) << errors_[0];
}

TEST_F(AudioToWavTest, CdAudioWavKeepsItsSamples) {
  testing::makeWav(dir_ / "cd.wav", 44100, 2, 1);
  std::string track = convert("wav", dir_ / "cd.wav", 5000);
  expectCdAudioTrack(track, kOneSecond);
  // Input in CD format must pass the decoder byte for byte; the 5000-byte pieces cut the samples
  // at places unrelated to the 65536-byte blocks.
  EXPECT_EQ(track.substr(44), test::readFile(dir_ / "cd.wav").substr(44));
  WAVHeader header = readWAVHeader(dir_ / "track.wav");
  EXPECT_EQ(playTime(header), 1);
  EXPECT_TRUE(isCdAudio(header));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(AudioToWavTest, OtherFormatsBecomeCdAudio) {
  testing::makeWav(dir_ / "m22.wav", 22050, 1, 1);
  testing::makeWav(dir_ / "s48.wav", 48000, 2, 1, 24);
  testing::makeOgg(dir_ / "m22.wav", dir_ / "m22.ogg");
  testing::makeWav(dir_ / "s44.wav", 44100, 2, 1);
  testing::makeOgg(dir_ / "s44.wav", dir_ / "s44.ogg");
  testing::makeFloatWav(dir_ / "float.wav", 1);
  struct Case {
    const char* type;
    const char* file;
  } cases[] = {{"wav", "m22.wav"}, {"wav", "s48.wav"}, {"wav", "float.wav"}, {"ogg", "m22.ogg"}, {"OGG", "s44.ogg"}};
  // Whatever the source rate, width and channels, one second has to come out as 176400 bytes:
  // m22.wav brings 44100 bytes of samples, s48.wav 48000 * 2 * 3 = 288000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    expectCdAudioTrack(convert(c.type, dir_ / c.file), kOneSecond);
    EXPECT_TRUE(errors_.empty());
  }
}

TEST_F(AudioToWavTest, Mp3BecomesCdAudio) {
  testing::makeWav(dir_ / "m22.wav", 22050, 1, 1);
  testing::makeMp3(dir_ / "m22.wav", dir_ / "m22.mp3");
  testing::makeWav(dir_ / "s44.wav", 44100, 2, 1);
  testing::makeMp3(dir_ / "s44.wav", dir_ / "s44.mp3");
  test::writeFile(dir_ / "tagged.mp3", std::string(100, 'T') + test::readFile(dir_ / "s44.mp3"));
  for (const char* file : {"m22.mp3", "s44.mp3", "tagged.mp3"}) {
    SCOPED_TRACE(file);
    std::string track = convert("mp3", dir_ / file, 1000);
    int64_t dataSize = static_cast<int64_t>(track.size()) - 44;
    // The decoder's padding frames may add a little at other rates.
    EXPECT_GE(dataSize, kOneSecond);
    EXPECT_LE(dataSize, kOneSecond * 11 / 10);
    EXPECT_EQ(dataSize % 4, 0);
    EXPECT_EQ(track.substr(0, 44), cdAudioHeader(static_cast<uint32_t>(dataSize)));
    EXPECT_TRUE(errors_.empty());
  }
}

TEST_F(AudioToWavTest, ConversionStreamsWhileTheUploadArrives) {
  // Noise, so that the compressed files are large enough for the decoders'
  // reading blocks (ogg123 reads about 16 KB at a time).
  testing::runTool("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", dir_ / "six.wav", "synth", "6", "pinknoise"});
  testing::makeOgg(dir_ / "six.wav", dir_ / "six.ogg");
  testing::makeMp3(dir_ / "six.wav", dir_ / "six.mp3");
  for (const char* type : {"wav", "ogg", "mp3"}) {
    SCOPED_TRACE(type);
    std::unique_ptr<AudioConverter> converter = create(type);
    std::string upload = test::readFile(dir_ / (std::string("six.") + type));
    int64_t half = static_cast<int64_t>(upload.size()) / 2;
    BufferInputStream in(upload);
    TrackFile track(*converter, dir_ / "track.wav");
    EXPECT_EQ(track.store(in, half), "");
    // The first half alone must give samples while the rest is still due.
    for (int tries = 0; tries < 500 && track.bytesWritten() == 0; ++tries) {
      ::usleep(10000);
      // Announces nothing and just collects what has been decoded meanwhile. The decoder is a
      // separate process and may need a while: 500 tries 10 ms apart allow it about 5 seconds.
      EXPECT_EQ(track.store(in, 0), "");
    }
    EXPECT_GT(track.bytesWritten(), 0);
    EXPECT_EQ(track.store(in, static_cast<int64_t>(upload.size()) - half), "");
    EXPECT_EQ(track.close(), "");
    EXPECT_GE(static_cast<int64_t>(test::readFile(dir_ / "track.wav").size()) - 44, 6 * kOneSecond);
  }
}

// The stand-in writes four times the largest pipe before it reads a byte,
// while the upload trickles in over a socket: its output must be taken
// while the upload is awaited, or both would wait for ever.
TEST_F(AudioToWavTest, DecoderWritingFasterThanTheUploadArrivesNeverBlocks) {
  constexpr int64_t kAhead = 4 << 20;
  AudioSettings settings = testing::installedDecoders();
  // After its 4194304 zero bytes the script copies its input to its output, so the upload must
  // appear unchanged behind them.
  settings.soxPath = script("ahead", "head -c " + std::to_string(kAhead) + " /dev/zero\nexec cat");
  std::unique_ptr<AudioConverter> converter = create("wav", settings);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::string upload;
  // A pattern of period 19, which divides neither the 10000-byte pieces nor the 65536-byte
  // buffers: a lost or repeated piece shifts the letters and shows.
  for (int i = 0; i < 50000; ++i) upload += static_cast<char>('a' + i % 19);
  std::thread client([&] {
    for (size_t at = 0; at < upload.size(); at += 10000) {
      ::usleep(20000);
      ASSERT_EQ(::write(fds[1], upload.data() + at, 10000), 10000);
    }
  });
  InputStream in(fds[0]);
  TrackFile track(*converter, dir_ / "track.wav");
  EXPECT_EQ(track.store(in, static_cast<int64_t>(upload.size())), "");
  client.join();
  EXPECT_EQ(track.close(), "");
  ::close(fds[0]);
  ::close(fds[1]);
  std::string written = test::readFile(dir_ / "track.wav");
  expectCdAudioTrack(written, kAhead + static_cast<int64_t>(upload.size()));
  EXPECT_TRUE(written.substr(44 + kAhead) == upload);
}

TEST_F(AudioToWavTest, DecoderEndingEarlySkipsTheRestOfTheUpload) {
  // The stand-in closes its input, reports that through the fifo and exits.
  std::string fifo = dir_ / "closed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AudioSettings settings = testing::installedDecoders();
  // "exec 0<&-" closes standard input. The echo then waits in opening the fifo until a reader is
  // there.
  settings.soxPath = script("early", "exec 0<&-\necho closed > " + fifo);
  std::unique_ptr<AudioConverter> converter = create("wav", settings);
  // Non-blocking, because an open for reading could otherwise wait for the script.
  int signal = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  pollfd ready = {signal, POLLIN, 0};
  // 1000 bytes fit into a pipe, so without this wait they could be forwarded before the script
  // closes its input, and store() could return without an error.
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  ::close(signal);

  BufferInputStream in(std::string(1000, 'w') + "next command\n");
  TrackFile track(*converter, dir_ / "track.wav");
  EXPECT_EQ(track.store(in, 1000), "unexpected end of converter");
  EXPECT_EQ(nextLine(in), "next command");
  EXPECT_EQ(track.close(), "");
  // The 44-byte placeholder was dropped after the error and the file is empty, so writeHeader
  // computes 0 - 44, raises it to 0 and supplies the whole header.
  EXPECT_EQ(test::readFile(dir_ / "track.wav"), cdAudioHeader(0));
}

TEST_F(AudioToWavTest, DecoderThatReadsNothingSkipsALargeUpload) {
  AudioSettings settings = testing::installedDecoders();
  settings.mpg123Path = script("quits", "exit 0");
  std::unique_ptr<AudioConverter> converter = create("mp3", settings);
  std::string upload(1000000, 'm');
  BufferInputStream in(upload + "next command\n");
  TrackFile track(*converter, dir_ / "track.wav");
  EXPECT_EQ(track.store(in, 600000), "unexpected end of converter");
  // A later piece of the same track is dropped as well.
  EXPECT_EQ(track.store(in, 400000), "unexpected end of converter");
  // The second piece finds the output ended already, and nextBlock goes straight to dropping it;
  // all 1000000 bytes are gone before this line is read.
  EXPECT_EQ(nextLine(in), "next command");
}

TEST_F(AudioToWavTest, FailingDecodersFailTheTrack) {
  testing::makeWav(dir_ / "m22.wav", 22050, 1, 1);
  testing::makeOgg(dir_ / "m22.wav", dir_ / "m22.ogg");
  std::string ogg = test::readFile(dir_ / "m22.ogg");
  // The 7-byte signature is followed by the little-endian version, so this turns 0 into 1, a
  // version the decoder has to refuse.
  ogg[ogg.find("\x01vorbis") + 7] = 1;
  test::writeFile(dir_ / "v1.ogg", ogg);
  test::writeFile(dir_ / "text.wav", std::string(3000, 't'));
  AudioSettings missing = testing::installedDecoders();
  // A program that does not exist is not reported by create() here but later, like a decoder that
  // ends early.
  missing.soxPath = dir_ / "no-such-sox";

  struct Case {
    const char* type;
    const char* file;
    AudioSettings settings;
  } cases[] = {{"ogg", "v1.ogg", testing::installedDecoders()},
               {"wav", "text.wav", testing::installedDecoders()},
               {"wav", "m22.wav", missing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<AudioConverter> converter = create(c.type, c.settings);
    std::string upload = test::readFile(dir_ / c.file);
    BufferInputStream in(upload + "next\n");
    TrackFile track(*converter, dir_ / "track.wav");
    std::string stored = track.store(in, static_cast<int64_t>(upload.size()));
    std::string closed = track.close();
    // Whether the decoder ends before or after the small upload is forwarded depends on timing, so
    // the error may come from store() or from close(); one of them has to report it.
    EXPECT_EQ(stored.empty() ? closed : stored, "unexpected end of converter");
    EXPECT_EQ(nextLine(in), "next");
    EXPECT_EQ(test::readFile(dir_ / "track.wav"), cdAudioHeader(0));
  }
}

TEST_F(AudioToWavTest, RandomBytesGiveNoSamples) {
  std::mt19937 generator(11);
  std::string noise;
  while (noise.size() < 20000) noise += static_cast<char>(generator() & 0xFF);
  test::writeFile(dir_ / "noise.mp3", noise);
  EXPECT_EQ(convert("mp3", dir_ / "noise.mp3"), cdAudioHeader(0));
}

TEST_F(AudioToWavTest, DisconnectInTheMiddleLeavesNoDecoder) {
  testing::makeWav(dir_ / "cd.wav", 44100, 2, 1);
  std::string upload = test::readFile(dir_ / "cd.wav");
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // 50000 of the 176444 announced bytes, then the end of the stream: the peer has gone in the
  // middle of the track.
  ASSERT_EQ(::write(ends[1], upload.data(), 50000), 50000);
  ::close(ends[1]);
  std::vector<pid_t> pids;
  {
    std::unique_ptr<AudioConverter> converter = create("wav");
    // decoderPids belongs to AudioToWAV, hence the cast. The list is taken now because the
    // converter is gone when it is checked.
    pids = static_cast<AudioToWAV&>(*converter).decoderPids();
    InputStream in(ends[0]);
    TrackFile track(*converter, dir_ / "track.wav");
    EXPECT_EQ(track.store(in, static_cast<int64_t>(upload.size())), "unexpected end of inStream");
    // The broken stream was reported once; close() lets the decoder finish with what it has got
    // and keeps those samples.
    EXPECT_EQ(track.close(), "");
  }
  ::close(ends[0]);
  for (pid_t pid : pids) EXPECT_TRUE(reaped(pid));
  std::string track = test::readFile(dir_ / "track.wav");
  ASSERT_GT(track.size(), 44u);
  EXPECT_EQ(track.substr(0, 44), cdAudioHeader(static_cast<uint32_t>(track.size() - 44)));
  EXPECT_EQ(track.substr(44), upload.substr(44, track.size() - 44));
}

TEST_F(AudioToWavTest, DestructionEndsDecodersThatStillRun) {
  testing::makeWav(dir_ / "cd.wav", 44100, 2, 1);
  std::string upload = test::readFile(dir_ / "cd.wav");
  for (const char* type : {"wav", "ogg", "mp3"}) {
    std::vector<pid_t> pids;
    {
      std::unique_ptr<AudioConverter> converter = create(type);
      pids = static_cast<AudioToWAV&>(*converter).decoderPids();
      BufferInputStream in(upload);
      // The input is left open when the scope ends, so the destructor has to end and reap a
      // decoder that may still be waiting for more.
      converter->feed(in, 20000);
      converter->nextBlock();
    }
    for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << type << " " << pid;
  }
}

TEST_F(AudioToWavTest, DecoderIgnoringTheStopSignalIsKilledAfterTheGraceTime) {
  std::string fifo = dir_ / "ready";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AudioSettings settings = testing::installedDecoders();
  // An ignored signal stays ignored across exec, so sleep ignores TERM too. The ready line comes
  // after the trap, and waiting for it makes sure that the signal cannot arrive before the trap is
  // set.
  settings.ogg123Path = script("stubborn", "trap '' TERM\necho ready > " + fifo + "\nexec sleep 30");
  std::vector<pid_t> pids;
  auto started = std::chrono::steady_clock::now();
  {
    std::unique_ptr<AudioConverter> converter = create("ogg", settings);
    pids = static_cast<AudioToWAV&>(*converter).decoderPids();
    int signal = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pollfd ready = {signal, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    ::close(signal);
    // Taken at the end of the scope, so that the measured time is that of the destructor.
    started = std::chrono::steady_clock::now();
  }
  auto took = std::chrono::steady_clock::now() - started;
  // At least 300 ms show that the decoder got its grace time, less than 5 seconds that the sleep
  // of 30 was not waited out.
  EXPECT_GE(took, std::chrono::milliseconds(options_.stopGraceMillis));
  EXPECT_LT(took, std::chrono::seconds(5));
  for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
}

TEST_F(AudioToWavTest, CreatePassesOnTheSettingsErrors) {
  // The settings function throws, but not before create() is called: the constructor stands
  // outside thrownMessage and has to succeed.
  ToolAudioConversion conversion([]() -> AudioSettings { throw Exception("soxPath does not exist"); }, options_);
  EXPECT_EQ(thrownMessage([&] { conversion.create("wav"); }), "soxPath does not exist");
  ToolAudioConversion installed(testing::installedDecoders(), options_);
  EXPECT_EQ(thrownMessage([&] { installed.create("iso"); }), "unknown audio track type");
}

}  // namespace
}  // namespace tav
