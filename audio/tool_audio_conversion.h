// ToolAudioConversion is the store's AudioConversion: it makes the
// converter of a track type with the decoder paths of the configuration
// and tells whether a WAV file is CD audio already. The settings are
// fetched anew for every track, so a reload takes effect with the next one.
// Any thread may call it, as long as the settings source may be called from
// any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/audio_to_wav.h"
#include "audio/decoder.h"
#include "store/audio_converter.h"

namespace tav {

class ToolAudioConversion : public AudioConversion {
 public:
  // The source throws what the configuration throws for a missing or
  // mistyped item ("soxPath does not exist", "invalid item in
  // getActiveValue"); create passes it on.
  using SettingsSource = std::function<AudioSettings()>;

  explicit ToolAudioConversion(SettingsSource settings, DecoderOptions options = {});
  explicit ToolAudioConversion(const AudioSettings& settings, DecoderOptions options = {});

  // "wav", "mp3" or "ogg" in any case; throws the settings' errors, the
  // decoder's start errors and "unknown audio track type" for other types.
  std::unique_ptr<AudioConverter> create(std::string_view type) override;
  bool isCdAudioWav(const std::string& path) override;

 private:
  SettingsSource settings_;
  DecoderOptions options_;
};

}  // namespace tav
