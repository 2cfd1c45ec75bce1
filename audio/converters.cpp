// The decoders of the three track types. Every one ends in raw signed
// 16-bit little-endian stereo at 44100 Hz, whatever the file holds.
#include "audio/audio_to_wav.h"

namespace tav {

namespace {

// sox's raw output in exactly the CD's sample format on every machine; it
// resamples and mixes as needed. ("-w" is not an option of today's sox.)
const std::vector<std::string> kCdAudioRaw = {"-t", ".raw", "-r", "44100", "-e", "signed-integer",
                                              "-b", "16",   "-L", "-c",    "2", "-"};

std::vector<std::string> soxFrom(const char* type) {
  std::vector<std::string> args = {"-t", type, "-"};
  args.insert(args.end(), kCdAudioRaw.begin(), kCdAudioRaw.end());
  return args;
}

}  // namespace

std::vector<DecoderCommand> WAVToWAV::decoderCommands(const AudioSettings& settings) {
  return {{settings.soxPath, soxFrom(".wav"), {}}};
}

std::vector<DecoderCommand> MP3ToWAV::decoderCommands(const AudioSettings& settings) {
  return {{settings.mpg123Path, {}, settings.mpg123Args}};
}

// ogg123 writes the file's own rate and channel count; its WAV output tells
// sox what they are, and sox makes CD audio of it.
std::vector<DecoderCommand> OggToWAV::decoderCommands(const AudioSettings& settings) {
  return {{settings.ogg123Path, {"-d", "wav", "-f", "-", "-q", "-"}, {}}, {settings.soxPath, soxFrom(".wav"), {}}};
}

WAVToWAV::WAVToWAV(const AudioSettings& settings, const DecoderOptions& options)
    : AudioToWAV(decoderCommands(settings), options) {}

MP3ToWAV::MP3ToWAV(const AudioSettings& settings, const DecoderOptions& options)
    : AudioToWAV(decoderCommands(settings), options) {}

OggToWAV::OggToWAV(const AudioSettings& settings, const DecoderOptions& options)
    : AudioToWAV(decoderCommands(settings), options) {}

}  // namespace tav
