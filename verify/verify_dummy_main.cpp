// TAVverify-dummy: the verifier of simulation mode. It reads the medium of
// the simulated drive the device argument names (its image at LBA x 2048)
// instead of a device; everything else is TAVverify's.
#include <fcntl.h>

#include "foundation/exception.h"
#include "sim/machine.h"
#include "verify/verifier.h"

namespace {

using namespace tav;

std::unique_ptr<verify::DiscSource> openSimulated(const std::string& device, int) {
  sim::Machine machine = sim::Machine::fromEnvironment();
  std::optional<sim::DriveConfig> drive = machine.find(device);
  if (!drive) throw Exception::format("cannot open %s: no such simulated drive", device.c_str());
  sim::DriveStore store = machine.store(*drive);
  sim::DriveState state = store.read();
  if (!state.medium.present() || state.trayOpen) throw Exception("No medium found");
  int fd = ::open(store.imagePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("cannot read the medium of " + device);
  const sim::Medium& medium = state.medium;
  return std::make_unique<verify::DescriptorSource>(fd, medium.sessionStart(medium.sessionCount()));
}

}  // namespace

int main(int argc, char** argv) { return verify::runVerifier("TAVverify-dummy", argc, argv, openSimulated); }
