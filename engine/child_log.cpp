/*
 * Puts the path together from a directory freed of trailing slashes, the owner made safe, and the
 * stamp with the run number, 7 becoming "007".
 */
#include "engine/child_log.h"

#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "store/paths.h"

namespace tav {

std::string childLogPath(std::string_view logDir, std::string_view ownerId, time_t connectionStart, int run) {
  std::string name = stamp(connectionStart) + "." + formatText(32, "%03d", run);
  return joinPath(joinPath(stripTrailingSlashes(logDir), safePathComponent(ownerId)), name);
}

}  // namespace tav
