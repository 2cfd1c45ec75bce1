// TAVverify-dummy: the verifier of simulation mode. It reads the medium of
// the simulated drive the device argument names (its image at LBA x 2048)
// instead of a device; everything else is TAVverify's. A slow-read fault
// armed on the drive is taken by this run and slows its reading down, so
// that a test can stop a verifier while it runs.
#include <fcntl.h>

#include <chrono>
#include <thread>

#include "foundation/exception.h"
#include "sim/machine.h"
#include "verify/verifier.h"

namespace {

using namespace tav;

constexpr long kDefaultMillisPerMB = 1000;

// The medium image, read at a given pace.
class PacedSource : public verify::DescriptorSource {
 public:
  PacedSource(int fd, long lastSessionStart, long millisPerMB)
      : DescriptorSource(fd, lastSessionStart), millisPerMB_(millisPerMB) {}
  void read(long lba, long count, char* out) override {
    DescriptorSource::read(lba, count, out);
    long long micros = static_cast<long long>(count) * verify::kSectorSize * millisPerMB_ * 1000 / (1024 * 1024);
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }

 private:
  long millisPerMB_;
};

std::unique_ptr<verify::DiscSource> openSimulated(const std::string& device, int) {
  sim::Machine machine = sim::Machine::fromEnvironment();
  std::optional<sim::DriveConfig> drive = machine.find(device);
  if (!drive) throw Exception::format("cannot open %s: no such simulated drive", device.c_str());
  sim::DriveStore store = machine.store(*drive);
  std::optional<sim::Fault> slow;
  sim::DriveState state = store.update([&](sim::DriveState& s) {
    slow = s.takeFault(sim::FaultKind::SlowRead);
    return slow.has_value();
  });
  if (!state.medium.present() || state.trayOpen) throw Exception("No medium found");
  int fd = ::open(store.imagePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("cannot read the medium of " + device);
  const sim::Medium& medium = state.medium;
  long start = medium.sessionStart(medium.sessionCount());
  if (!slow) return std::make_unique<verify::DescriptorSource>(fd, start);
  return std::make_unique<PacedSource>(fd, start, slow->argument > 0 ? slow->argument : kDefaultMillisPerMB);
}

}  // namespace

int main(int argc, char** argv) { return verify::runVerifier("TAVverify-dummy", argc, argv, openSimulated); }
