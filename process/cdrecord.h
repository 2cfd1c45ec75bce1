// Cdrecord is the Process of one cdrecord run: every output line it reads
// passes the cdrecord line rules (CdrecordParser), which keep the medium
// figures, the progress and the SCSI reports, and may end the run.
// Constructed anew for each run by the thread that holds the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/cdrecord_parser.h"
#include "process/medium_state.h"
#include "process/process.h"

namespace tav {

class Cdrecord : public Process {
 public:
  // `path` is the configured cdrecord program, `deviceAddress` the writer's
  // cdrecord device argument, given as the first argument "dev=...".
  // `medium` (may be null) receives the medium figures.
  Cdrecord(std::string path, std::string_view deviceAddress, MediumState* medium,
           ProcessServices services = {});

  // Process::readLine, then the line rules. Throws, besides "timeout":
  // "can't read first writable address", "Hardware error. Try again!",
  // "Trying to use high speed medium on low speed writer.", and after
  // stopping the tool "may not fit" or "restartWithoutMulti".
  std::optional<std::string_view> readLine(int timeoutSeconds = 0) override;

  void setOverburn(bool on) { parser_.setOverburn(on); }
  const CdrecordParser& parser() const { return parser_; }
  WriteProgress progress() const { return parser_.progress(); }
  std::optional<std::string> firstErrorText() const { return parser_.firstErrorText(); }

 private:
  CdrecordParser parser_;
};

}  // namespace tav
