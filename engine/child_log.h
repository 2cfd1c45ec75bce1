// The per-run output files of a connection's tools: logDir/<owner>/<stamp>.NNN,
// the stamp being the connection's start (YYYYMMDDhhmmss) and NNN its run
// counter. A pure function; any thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tav {

// The owner id comes from the client: it is made one safe path component
// (the store's rule), so no id leads out of logDir. The run is written with
// at least three digits.
std::string childLogPath(std::string_view logDir, std::string_view ownerId, time_t connectionStart, int run);

}  // namespace tav
