/*
 * Counts cdrecord lines that report lost SCSI access, runs the helper once at a fixed count and
 * then tells the caller to end the run.
 */
#include "engine/cd/scsi_repair.h"

#include "log/log.h"
#include "process/process.h"

namespace tav {

void repairScsiAccess(WriterEngine& engine) {
  Process helper(engine.settings().rootGatePath, engine.processServices());
  helper.addArg("-scsi");
  helper.run();
}

bool ScsiRepair::examine(std::string_view line) {
  if (line.find("No such device or address.") == std::string_view::npos ||
      line.find("Cannot send SCSI cmd via ioctl") == std::string_view::npos)
    return false;
  // Other lines in between do not reset the count.
  ++count_;
  if (count_ == kRepairAt) {
    Log::instance().log(kLogCommand, "run REVuvodAzaz -scsi");
    repairScsiAccess(engine_);
  }
  return count_ >= kGiveUpAt;
}

}  // namespace tav
