/*
 * Turns argument text into numbers and decides whether an upload or audio track may go ahead, with
 * each refusal thrown as an Exception. checkUpload wraps a caller's checks so that a refusal also
 * consumes the announced bytes.
 */
#include "protocol/upload.h"

#include <strings.h>

#include "config/config.h"
#include "foundation/exception.h"
#include "protocol/command_line.h"
#include "store/skip_bytes.h"

namespace tav {

namespace {

[[noreturn]] void badArgument() { throw Exception("error in command"); }

// Rows are matched by type without regard to case. A null decodingKey skips the second switch, so
// the null refusal beside it is not read.
struct AudioType {
  const char* type;
  const char* decodingKey;  // besides audioCDSupport; none for WAV
  const char* refusal;
  const char* tracks;       // what the switch lets in, for the user
};
constexpr AudioType kAudioTypes[] = {
    {"wav", nullptr, nullptr, "WAV"},
    {"mp3", "MP3decoding", "no MP3 decoding", "MP3"},
    {"ogg", "oggDecoding", "no ogg decoding", "Ogg Vorbis"},
};

}  // namespace

int64_t sizeArgument(const std::string& text) {
  std::optional<int64_t> size = parseDecimal64(text);
  if (!size) badArgument();
  return *size;
}

time_t timeArgument(const std::string& text) {
  std::optional<int64_t> time = parseDecimal64(text);
  if (!time) badArgument();
  return static_cast<time_t>(*time);
}

int modeArgument(const std::string& text) {
  std::optional<int> mode = parseOctal(text);
  if (!mode) badArgument();
  return *mode;
}

// When the checks pass, nothing is read and the bytes are left for the caller. Only an Exception
// triggers the skipping; the bare throw then passes on the original error.
void checkUpload(InputStream& in, int64_t size, const std::function<void()>& checks) {
  try {
    checks();
  } catch (const Exception&) {
    skipBytes(in, size);
    throw;
  }
}

std::string switchedOffText(std::string_view key, std::string_view what) {
  return "switch on " + std::string(key) + " in the configuration to use " + std::string(what);
}

void checkAudioSupport(const Config& config, const std::string& type,
                       const std::function<void(const std::string&)>& inform) {
  for (const AudioType& audio : kAudioTypes) {
    if (::strcasecmp(type.c_str(), audio.type) != 0) continue;
    if (!config.getActiveBoolean("audioCDSupport")) {
      inform(switchedOffText("audioCDSupport", std::string(audio.tracks) + " tracks"));
      throw Exception("no audio CD support");
    }
    // For "MP3" with only MP3decoding off, inform gets "switch on MP3decoding in the configuration
    // to use MP3 tracks" before "no MP3 decoding" is thrown.
    if (audio.decodingKey && !config.getActiveBoolean(audio.decodingKey)) {
      inform(switchedOffText(audio.decodingKey, std::string(audio.tracks) + " tracks"));
      throw Exception(audio.refusal);
    }
    return;
  }
}

}  // namespace tav
