// The info-file reader of a session directory over any file text. Checked:
// counts the reader produced are written and read back unchanged, and for a
// text without NUL bytes the reader sees the same keys and values as the
// configuration-line syntax it follows.

#include <strings.h>

#include <cstdlib>
#include <string>

#include "config/config_syntax.h"
#include "fuzz/fuzz_support.h"
#include "store/session_info.h"

namespace {

using tav::SessionCounts;
using tav::fuzz::require;

bool same(const SessionCounts& a, const SessionCounts& b) {
  return a.sizeInKBytes == b.sizeInKBytes && a.files == b.files && a.tracks == b.tracks;
}

// The info keys applied through the configuration-line syntax.
SessionCounts throughConfigLines(std::string_view text, SessionCounts counts) {
  tav::forEachConfigLine(text, [&](const tav::ConfigLine& line) {
    int64_t value = std::strtoll(std::string(line.value).c_str(), nullptr, 10);
    std::string key(line.key);
    if (::strcasecmp(key.c_str(), "sizeInKBytes") == 0) counts.sizeInKBytes = value;
    if (::strcasecmp(key.c_str(), "files") == 0) counts.files = static_cast<int>(value);
    if (::strcasecmp(key.c_str(), "tracks") == 0) counts.tracks = static_cast<int>(value);
  });
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = tav::fuzz::asText(data, size);
  const SessionCounts start{-7, 11, 13};  // shows which keys were applied
  SessionCounts counts = tav::parseSessionInfo(text, start);
  require(same(tav::parseSessionInfo(tav::formatSessionInfo(counts)), counts), "counts read back as written");
  if (text.find('\0') == std::string_view::npos) {
    require(same(throughConfigLines(text, start), counts), "info lines split as configuration lines");
  }
  return 0;
}
