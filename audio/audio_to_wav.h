// AudioToWAV turns one uploaded audio track into CD audio while it arrives:
// it streams the uploaded bytes through the track type's decoder and hands
// the raw PCM back in blocks behind a 44-byte placeholder, which writeHeader
// finally replaces by the WAV header. WAVToWAV, MP3ToWAV and OggToWAV differ
// only in the decoder they start. A converter lives from the start of its
// track to its closing, belongs to its session and is used by that
// session's thread only; destruction ends and reaps the decoder.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoder.h"
#include "store/audio_converter.h"

namespace tav {

// The decoder settings of the configuration (soxPath, mpg123Path,
// mpg123Args, ogg123Path).
struct AudioSettings {
  std::string soxPath;
  std::string mpg123Path;
  std::string mpg123Args = "-q -r 44100 -s --stereo -";
  std::string ogg123Path;
};

// The header of a CD-audio WAV file (16-bit stereo, 44100 Hz) with
// `dataSize` bytes of samples: 44 bytes, little-endian.
std::string cdAudioHeader(uint32_t dataSize);

class AudioToWAV : public AudioConverter {
 public:
  static constexpr size_t kHeaderSize = 44;
  static constexpr size_t kBlockSize = 65536;
  static constexpr size_t kInputSize = 65536;

  ~AudioToWAV() override = default;

  void feed(InputStream& in, int64_t length) override;
  // Pumps until a full block is ready: decoder output is collected while
  // input is forwarded, so neither pipe can fill up and block the other.
  // Empty when the announced input is forwarded and the input is not yet
  // complete, or after the last block. Throws "unexpected end of inStream"
  // (the stream ended inside the announced bytes), and "unexpected end of
  // converter" when the decoder ended before all announced bytes were
  // forwarded (the rest is read from the stream and dropped first, so the
  // stream stays in step) or ended with a failure.
  std::string_view nextBlock() override;
  void finishInput() override;
  // The header at the start of the track file, describing the samples the
  // file holds behind it. Never throws; a failed write is logged.
  void writeHeader(int fd) override;

  // PCM bytes received from the decoder so far.
  int64_t dataSize() const { return dataSize_; }
  std::vector<pid_t> decoderPids() const { return decoder_.pids(); }

 protected:
  // Starts the decoder; throws its start errors.
  AudioToWAV(const std::vector<DecoderCommand>& commands, const DecoderOptions& options);

 private:
  enum State { kInputOpen, kInputComplete, kDecoderInputClosed, kOutputEnded };

  bool unforwarded() const { return remaining_ > 0 || inputPosition_ < inputFill_; }
  int waitMillis() const;
  void collectOutput(int timeoutMillis);
  void forwardInput();
  void refillInput();
  std::string_view endOfOutput();
  void dropAnnouncedInput();

  Decoder decoder_;
  Log& log_;
  InputStream* in_ = nullptr;
  int64_t remaining_ = 0;
  std::array<char, kInputSize> input_;
  size_t inputPosition_ = 0;
  size_t inputFill_ = 0;
  std::array<char, kBlockSize> output_ = {};
  size_t outputFill_ = kHeaderSize;  // the placeholder, zero bytes
  int64_t dataSize_ = 0;
  State state_ = kInputOpen;
  bool resultsChecked_ = false;
};

class WAVToWAV : public AudioToWAV {
 public:
  explicit WAVToWAV(const AudioSettings& settings, const DecoderOptions& options = {});
  static std::vector<DecoderCommand> decoderCommands(const AudioSettings& settings);
};

class MP3ToWAV : public AudioToWAV {
 public:
  explicit MP3ToWAV(const AudioSettings& settings, const DecoderOptions& options = {});
  static std::vector<DecoderCommand> decoderCommands(const AudioSettings& settings);
};

class OggToWAV : public AudioToWAV {
 public:
  explicit OggToWAV(const AudioSettings& settings, const DecoderOptions& options = {});
  static std::vector<DecoderCommand> decoderCommands(const AudioSettings& settings);
};

}  // namespace tav
