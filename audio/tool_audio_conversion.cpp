/*
 * A table pairs each track type with a factory, and create walks it to turn a type name into a
 * converter built from the settings source and the stored decoder options. The CD audio question
 * goes to the WAV header reader alone and needs no settings. Neither member changes after
 * construction.
 */
#include "audio/tool_audio_conversion.h"

#include <strings.h>

#include "audio/audio_headers.h"
#include "foundation/exception.h"

namespace tav {

namespace {

// A constructor has no address, so this wrapper gives the table one function signature for each
// converter.
template <typename Converter>
std::unique_ptr<AudioConverter> make(const AudioSettings& settings, const DecoderOptions& options) {
  return std::make_unique<Converter>(settings, options);
}

struct TrackDecoder {
  const char* type;
  std::unique_ptr<AudioConverter> (*make)(const AudioSettings&, const DecoderOptions&);
};

constexpr TrackDecoder kTrackDecoders[] = {
    {"wav", &make<WAVToWAV>},
    {"mp3", &make<MP3ToWAV>},
    {"ogg", &make<OggToWAV>},
};

}  // namespace

ToolAudioConversion::ToolAudioConversion(SettingsSource settings, DecoderOptions options)
    : settings_(std::move(settings)), options_(std::move(options)) {}

ToolAudioConversion::ToolAudioConversion(const AudioSettings& settings, DecoderOptions options)
    : ToolAudioConversion([settings] { return settings; }, std::move(options)) {}

std::unique_ptr<AudioConverter> ToolAudioConversion::create(std::string_view type) {
  for (const TrackDecoder& decoder : kTrackDecoders) {
    // The size test comes first because a string_view need not end in a zero byte: "MP3" matches,
    // "mp3x" does not. The settings are fetched only after a match.
    if (type.size() == 3 && ::strncasecmp(type.data(), decoder.type, 3) == 0) return decoder.make(settings_(), options_);
  }
  throw Exception("unknown audio track type");
}

bool ToolAudioConversion::isCdAudioWav(const std::string& path) {
  try {
    return isCdAudio(readWAVHeader(path));
  } catch (const Exception&) {
    // A header that cannot be read is no CD audio; the file is converted.
    return false;
  }
}

}  // namespace tav
