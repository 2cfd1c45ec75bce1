// ScsiRepair watches a long cdrecord run for the sign that the drive's SCSI
// access broke ("No such device or address." together with "Cannot send
// SCSI cmd via ioctl"): at the eleventh such line it runs the privileged
// helper's repair ("-scsi"); from the twelfth on the run is to end, and the
// caller stops cdrecord before collecting its result. One per run, on the
// thread that runs the tool.
#pragma once

#include <string_view>

#include "engine/writer_engine.h"

namespace tav {

// Runs the privileged helper's repair of the SCSI device access
// ("-scsi") to its end; its result is not examined.
void repairScsiAccess(WriterEngine& engine);

class ScsiRepair {
 public:
  static constexpr int kRepairAt = 11;
  static constexpr int kGiveUpAt = 12;

  explicit ScsiRepair(WriterEngine& engine) : engine_(engine) {}
  // True when the run is to end.
  bool examine(std::string_view line);

 private:
  WriterEngine& engine_;
  int count_ = 0;
};

}  // namespace tav
