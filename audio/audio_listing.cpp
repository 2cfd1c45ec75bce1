#include "audio/audio_listing.h"

#include "audio/audio_headers.h"
#include "foundation/exception.h"

namespace tav {

namespace {

struct AudioKind {
  std::string_view lower;
  std::string_view upper;
  const char* label;
  int64_t (*playTimeOf)(const std::string& path);
};

template <typename Header, Header (*read)(const std::string&)>
int64_t playTimeOf(const std::string& path) {
  return playTime(read(path));
}

// Only these two spellings of each extension count, as the client expects.
constexpr AudioKind kAudioKinds[] = {
    {".mp3", ".MP3", " MP3 ", &playTimeOf<MP3Header, &readMP3Header>},
    {".ogg", ".OGG", " OGG ", &playTimeOf<OggHeader, &readOggHeader>},
    {".wav", ".WAV", " WAV ", &playTimeOf<WAVHeader, &readWAVHeader>},
};

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string audioListingSuffix(std::string_view name, const std::string& path) {
  for (const AudioKind& kind : kAudioKinds) {
    if (!endsWith(name, kind.lower) && !endsWith(name, kind.upper)) continue;
    int64_t seconds = 0;
    try {
      seconds = kind.playTimeOf(path);
    } catch (const Exception&) {
      // An unreadable or foreign file is listed with play time 0.
    }
    return kind.label + std::to_string(seconds);
  }
  return {};
}

}  // namespace tav
