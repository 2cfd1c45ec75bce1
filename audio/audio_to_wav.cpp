// The pumping loop of AudioToWAV and the track header.
#include "audio/audio_to_wav.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/exception.h"
#include "foundation/input_stream.h"

namespace tav {

namespace {

constexpr uint32_t kCdSampleRate = 44100;
constexpr uint16_t kCdChannels = 2;
constexpr uint16_t kCdBitsPerSample = 16;
constexpr uint16_t kCdBlockAlign = kCdChannels * kCdBitsPerSample / 8;
constexpr uint32_t kMaxDataSize = 0xFFFFFFFFu - 36;  // the RIFF size must fit too
constexpr int kFailureLevel = 3;

void putLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads errno, so it has to follow the failed call directly.
bool interrupted() { return errno == EAGAIN || errno == EINTR; }

}  // namespace

std::string cdAudioHeader(uint32_t dataSize) {
  dataSize = std::min(dataSize, kMaxDataSize);
  std::string header = "RIFF";
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 header bytes plus the samples, 176436
  // for one second.
  putLE(header, dataSize + 36, 4);
  header += "WAVEfmt ";
  putLE(header, 16, 4);
  putLE(header, 1, 2);  // PCM
  putLE(header, kCdChannels, 2);
  putLE(header, kCdSampleRate, 4);
  putLE(header, kCdSampleRate * kCdBlockAlign, 4);
  putLE(header, kCdBlockAlign, 2);
  putLE(header, kCdBitsPerSample, 2);
  header += "data";
  putLE(header, dataSize, 4);
  return header;
}

AudioToWAV::AudioToWAV(const std::vector<DecoderCommand>& commands, const DecoderOptions& options)
    : decoder_(commands, options), log_(*options.process.log) {}

// Only announces the bytes; nextBlock reads them later, so the stream must live until then.
// Lengths add up, and 0 just changes the stream.
void AudioToWAV::feed(InputStream& in, int64_t length) {
  in_ = &in;
  if (length > 0) remaining_ += length;
}

void AudioToWAV::finishInput() {
  // The later states are kept; going back to kInputComplete after the output ended would make
  // nextBlock wait on it again.
  if (state_ == kInputOpen) state_ = kInputComplete;
}

// Each turn takes output before it forwards input. The returned view points into output_ and is
// overwritten by later calls; an unfinished block stays there until more output fills it or the
// output ends.
std::string_view AudioToWAV::nextBlock() {
  for (;;) {
    if (state_ != kOutputEnded) collectOutput(waitMillis());
    if (outputFill_ == kBlockSize) {
      outputFill_ = 0;
      return {output_.data(), kBlockSize};
    }
    if (state_ == kOutputEnded) return endOfOutput();
    if (unforwarded()) {
      forwardInput();
      continue;
    }
    if (state_ == kInputOpen) return {};
    if (state_ == kInputComplete) {
      decoder_.closeInput();
      state_ = kDecoderInputClosed;
    }
  }
}

// Waiting without limit is right only when something is sure to happen:
// the decoder takes the bytes at hand or produces output, or, once it gets
// no more input, its output ends.
int AudioToWAV::waitMillis() const {
  // With an empty buffer the next step is a read from the stream, so the decoder is just polled.
  if (unforwarded() && decoder_.inputOpen()) return inputPosition_ < inputFill_ ? -1 : 0;
  if (unforwarded()) return -1;
  return state_ == kDecoderInputClosed ? -1 : 0;
}

void AudioToWAV::collectOutput(int timeoutMillis) {
  Decoder::Ready ready = decoder_.wait(inputPosition_ < inputFill_, timeoutMillis);
  if (!ready.output) return;
  while (outputFill_ < kBlockSize) {
    ssize_t n = decoder_.readOutput(output_.data() + outputFill_, kBlockSize - outputFill_);
    if (n > 0) {
      outputFill_ += static_cast<size_t>(n);
      dataSize_ += n;
      continue;
    }
    // End of file and real read errors both end the output; after EAGAIN or EINTR the part read so
    // far is kept for the next turn.
    if (n == 0 || !interrupted()) state_ = kOutputEnded;
    return;
  }
}

void AudioToWAV::forwardInput() {
  // A decoder that refused its input gets nothing more; its output will end.
  if (!decoder_.inputOpen()) return;
  if (inputPosition_ == inputFill_) refillInput();
  ssize_t n = decoder_.writeInput(input_.data() + inputPosition_, inputFill_ - inputPosition_);
  if (n > 0) {
    inputPosition_ += static_cast<size_t>(n);
  } else if (n < 0 && !interrupted()) {
    // The decoder no longer reads. Its output is still collected until it ends.
    decoder_.closeInput();
  }
}

void AudioToWAV::refillInput() {
  long n = 0;
  // The limit remaining_ keeps bytes behind the track, such as the next command, in the stream.
  if (in_ != nullptr) n = in_->readBytes(input_.data(), static_cast<size_t>(std::min<int64_t>(remaining_, kInputSize)));
  if (n <= 0) {
    // Nothing more will come from this stream.
    remaining_ = 0;
    // With nothing left announced, a later finishInput and nextBlock can still drain what the
    // decoder made of the earlier bytes.
    in_ = nullptr;
    throw Exception("unexpected end of inStream");
  }
  inputPosition_ = 0;
  inputFill_ = static_cast<size_t>(n);
  remaining_ -= n;
}

std::string_view AudioToWAV::endOfOutput() {
  if (unforwarded()) {
    dropAnnouncedInput();
    // Keeps the next call from reporting the same end again; it returns the last partial block
    // instead.
    resultsChecked_ = true;
    throw Exception("unexpected end of converter");
  }
  if (!resultsChecked_) {
    resultsChecked_ = true;
    if (!decoder_.finish().empty()) throw Exception("unexpected end of converter");
  }
  size_t last = outputFill_;
  outputFill_ = 0;
  return {output_.data(), last};
}

void AudioToWAV::dropAnnouncedInput() {
  int64_t dropped = static_cast<int64_t>(inputFill_ - inputPosition_);
  inputPosition_ = inputFill_ = 0;
  // The input buffer holds nothing that is still wanted.
  while (remaining_ > 0 && in_ != nullptr) {
    long n = in_->readBytes(input_.data(), static_cast<size_t>(std::min<int64_t>(remaining_, kInputSize)));
    if (n <= 0) break;
    remaining_ -= n;
    dropped += n;
  }
  // Also when the stream ended early; otherwise each further call would throw again.
  remaining_ = 0;
  log_.logf(kFailureLevel, "AudioToWAV: the decoder ended with %lld bytes of the track unread",
            static_cast<long long>(dropped));
}

void AudioToWAV::writeHeader(int fd) {
  // The samples the file really holds: blocks that could not be stored
  // are not in it.
  struct stat info;
  int64_t held = ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) - static_cast<int64_t>(kHeaderSize)
                                         : dataSize_;
  // A file of 176444 bytes holds 176400 bytes of samples; an empty one gives -44, raised to 0.
  std::string header = cdAudioHeader(static_cast<uint32_t>(std::clamp<int64_t>(held, 0, kMaxDataSize)));
  size_t written = 0;
  while (written < header.size()) {
    // Writes at fixed offsets over the placeholder and leaves the file position alone. The
    // descriptor must not be in append mode, where Linux would put the bytes at the end.
    ssize_t n = ::pwrite(fd, header.data() + written, header.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log_.log(kLogError, "AudioToWAV::writeHeader: cannot write the track header");
      return;
    }
    written += static_cast<size_t>(n);
  }
}

}  // namespace tav
