// The audio suffix of the listing lines: " MP3 ", " OGG " or " WAV " and the
// play time of a file whose name has that extension (".mp3" or ".MP3" and so
// on). Used by the listing commands; any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace tav {

// The suffix for the entry `name` whose file is at `path`: empty for other
// names; the play time is 0 when the header cannot be read. Never throws.
std::string audioListingSuffix(std::string_view name, const std::string& path);

}  // namespace tav
