// The rules the upload, file and track commands share: their numeric
// arguments, the refusal of an upload whose bytes already follow its
// command line, and which audio track types the configuration allows.
// Functions only; the connection's own thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace tav {

class Config;
class InputStream;

// A size or a time in decimal, a mode in octal. Each throws "error in
// command" for other text. A size (an announced length) is digits only,
// from 0 up to the largest 64-bit number; whatever it is, the session
// compares it with its limit without overflow.
int64_t sizeArgument(const std::string& text);
time_t timeArgument(const std::string& text);
int modeArgument(const std::string& text);

// Runs the checks of an upload; when one throws, the `size` announced
// bytes are read from the stream and dropped before the error goes on, so
// the next command line is read where it begins.
void checkUpload(InputStream& in, int64_t size, const std::function<void()>& checks);

// Audio track types ("wav", "mp3", "ogg", any case) need audioCDSupport
// ("no audio CD support"), "mp3" also MP3decoding ("no MP3 decoding") and
// "ogg" also oggDecoding ("no ogg decoding"). Other types pass. Throws
// the configuration readers' errors too. Before a refusal `inform` gets
// the text that names the switch (the client sees it as an INFO line; the
// error texts stay as clients know them).
void checkAudioSupport(const Config& config, const std::string& type,
                       const std::function<void(const std::string&)>& inform);

// "switch on <key> in the configuration to use <what>": the INFO text in
// front of the refusal of a feature the configuration switched off.
std::string switchedOffText(std::string_view key, std::string_view what);

}  // namespace tav
