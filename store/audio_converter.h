// AudioConverter is the seam through which a session hands an audio track
// ("wav", "mp3", "ogg") to the decoder that turns it into CD audio while it
// arrives; AudioConversion makes converters and answers whether a WAV file
// on the server is CD audio already. The audio library implements both; a
// store without one refuses audio tracks.
// A converter is used only by its session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tav {

class InputStream;

class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  // Sets the stream of the next piece and adds `length` bytes to the input
  // still to be read from it.
  virtual void feed(InputStream& in, int64_t length) = 0;
  // The next block of converted output; empty when there is none (more
  // input is needed, or the output has ended). Throws the conversion error.
  virtual std::string_view nextBlock() = 0;
  // No further input will come.
  virtual void finishInput() = 0;
  // Writes the final header at the start of the track file.
  virtual void writeHeader(int fd) = 0;
};

class AudioConversion {
 public:
  virtual ~AudioConversion() = default;
  // Creates the converter for a track type and starts its decoder; throws
  // the decoder's start error.
  virtual std::unique_ptr<AudioConverter> create(std::string_view type) = 0;
  // True when the WAV file is 16-bit stereo at 44100 Hz; false when it is
  // not or cannot be read.
  virtual bool isCdAudioWav(const std::string& path) = 0;
};

}  // namespace tav
