// Runs an installed disc tool (wodim, readom, genisoimage) against the
// simulated machine: device arguments are rewritten to the remote-SCSI
// transport and RSH names tavsim-drive, so the real tool talks to the
// emulated drive. Used by the wrapper programs' main functions only.
#pragma once

#include <string>
#include <vector>

namespace tav::sim {

// Set by cdrecord-dummy for a run that writes or blanks: faults that
// concern a write ("may not fit") are used up by such a run only.
constexpr const char* kWriteRunVariable = "TAVSIM_WRITE_RUN";

// The directory of the running program, where its sibling programs are.
std::string programDir();
// "REMOTE:tavsim@localhost:" + the device as the server wrote it; a device
// already on the remote transport is kept.
std::string remoteDevice(const std::string& device);
bool isBusTargetLun(const std::string& device);
// Replaces the process by `tool` with `args` (args[0] is the name the tool
// is given), RSH and RSCSI set for the simulated drives. Returns only when
// the tool cannot be run, after printing why; the caller exits then.
void execTool(const std::string& tool, const std::vector<std::string>& args);
// The path of an installed tool: the environment variable when set, else
// the default.
std::string toolFromEnvironment(const char* variable, const char* fallback);

}  // namespace tav::sim
