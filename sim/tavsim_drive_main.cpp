// tavsim-drive: the program wodim, readom and genisoimage start through RSH
// for "dev=REMOTE:...". It speaks the remote-SCSI protocol on descriptors
// 0 and 1 and emulates the drives of the simulated machine. Descriptor 2 is
// the tool's own stderr, so this program never writes there; TAVSIM_TRACE
// names a file for diagnostics.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "foundation/exception.h"
#include "sim/machine.h"
#include "sim/mmc_drive.h"
#include "sim/rscsi_server.h"

namespace {

using namespace tav::sim;

// Opens the file for each line and closes it again, so that nothing stays buffered if the process
// dies. The process number in front tells runs apart that append to the same file. With no path,
// or one that cannot be opened, the text is dropped.
void trace(const std::string& text) {
  const char* path = std::getenv("TAVSIM_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%ld %s\n", static_cast<long>(::getpid()), text.c_str());
    std::fclose(f);
  }
}

// Logs every command to the trace file, for the developer of the drive.
class TracingTarget : public ScsiTarget {
 public:
  explicit TracingTarget(ScsiTarget& target) : target_(target) {}
  ScsiResult execute(const Bytes& cdb, const Bytes& dataOut, size_t allocation) override {
    // The command runs first because its outcome belongs on the same line: a TEST UNIT READY
    // without a medium gives "cdb 00 -> 2/3A/01".
    ScsiResult r = target_.execute(cdb, dataOut, allocation);
    std::string line = "cdb";
    char hex[8];
    for (uint8_t b : cdb) {
      std::snprintf(hex, sizeof hex, " %02X", b);
      line += hex;
    }
    // 0x55 is MODE SELECT(10). With no block descriptor, the page follows the 8-byte header, so
    // these are its bytes 2 and 3. Reading cdb[0] relies on the server refusing an empty CDB
    // beforehand.
    if (cdb[0] == 0x55 && dataOut.size() >= 13) {
      std::snprintf(hex, sizeof hex, " |%02X", dataOut[10]);
      line += hex;
      std::snprintf(hex, sizeof hex, " %02X", dataOut[11]);
      line += hex;
    }
    if (!r.good) {
      std::snprintf(hex, sizeof hex, " -> %X", r.sense.key);
      line += hex;
      std::snprintf(hex, sizeof hex, "/%02X", r.sense.asc);
      line += hex;
      std::snprintf(hex, sizeof hex, "/%02X", r.sense.ascq);
      line += hex;
    }
    trace(line);
    return r;
  }

 private:
  ScsiTarget& target_;
};

// Set while a command runs: a long one (a paced write, a fixation) is
// abandoned when its tool is gone.
std::atomic<bool> inCommand{false};

class MarkedTarget : public ScsiTarget {
 public:
  explicit MarkedTarget(ScsiTarget& target) : target_(target) {}
  ScsiResult execute(const Bytes& cdb, const Bytes& dataOut, size_t allocation) override {
    inCommand = true;
    ScsiResult r = target_.execute(cdb, dataOut, allocation);
    inCommand = false;
    return r;
  }

 private:
  ScsiTarget& target_;
};

// The emulator ends with its tool: once the tool's end of the socket is
// closed (the tool ended, or was killed with its daemon), a command still
// running is for nobody and the emulator stops at once. Between commands
// it ends as usual, at the end of its input. The kernel's parent-death
// signal would not do: the remote-SCSI transport starts this program
// through an intermediate process that ends at once.
void endWithTheTool() {
  std::thread([] {
    pollfd peer{STDIN_FILENO, POLLRDHUP, 0};
    while (::poll(&peer, 1, -1) < 0 && errno == EINTR) {
    }
    if ((peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return;
    for (;;) {
      if (inCommand) {
        trace("the tool is gone: the running command is abandoned");
        ::_exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
}

class MachineHost : public RemoteScsiHost {
 public:
  MachineHost(const Machine& machine, Pacer& pacer) : machine_(machine), pacer_(pacer) {}

  std::optional<ScsiAddress> open(const std::string& device, int& error) override {
    // An empty device text means the first drive, if there is one.
    std::optional<DriveConfig> drive =
        device.empty() && !machine_.drives().empty() ? machine_.drives().front() : machine_.find(device);
    if (!drive) {
      trace("open " + device + ": no such drive");
      error = ENOENT;
      return std::nullopt;
    }
    MmcDrive* d = driveAt(ScsiAddress{drive->bus, drive->target, drive->lun});
    if (!d->open()) {
      trace("open " + device + ": refused by an armed fault");
      // The tool gets the same errno as for a missing drive; only the trace tells the two apart.
      error = ENOENT;
      return std::nullopt;
    }
    return ScsiAddress{drive->bus, drive->target, drive->lun};
  }

  ScsiTarget* select(const ScsiAddress& a) override {
    MmcDrive* d = driveAt(a);
    if (d == nullptr) return nullptr;
    int index = d->config().index;
    ScsiTarget* target = d;
    if (tracing_) {
      auto& tracer = tracers_[index];
      if (!tracer) tracer = std::make_unique<TracingTarget>(*d);
      target = tracer.get();
    }
    auto& marked = marked_[index];
    if (!marked) marked = std::make_unique<MarkedTarget>(*target);
    return marked.get();
  }

  bool busExists(int bus) override {
    for (const DriveConfig& d : machine_.drives()) {
      if (d.bus == bus) return true;
    }
    return false;
  }

 private:
  MmcDrive* driveAt(const ScsiAddress& a) {
    const DriveConfig* config = machine_.atAddress(a.bus, a.target, a.lun);
    if (config == nullptr) return nullptr;
    auto& slot = drives_[config->index];
    if (!slot) slot = std::make_unique<MmcDrive>(machine_, *config, pacer_);
    return slot.get();
  }

  const Machine& machine_;
  Pacer& pacer_;
  std::map<int, std::unique_ptr<MmcDrive>> drives_;
  std::map<int, std::unique_ptr<TracingTarget>> tracers_;
  std::map<int, std::unique_ptr<MarkedTarget>> marked_;
  bool tracing_ = std::getenv("TAVSIM_TRACE") != nullptr;
};

// Without a machine every open fails the way a missing device does.
class NoMachineHost : public RemoteScsiHost {
 public:
  std::optional<ScsiAddress> open(const std::string&, int& error) override {
    error = ENOENT;
    return std::nullopt;
  }
  ScsiTarget* select(const ScsiAddress&) override { return nullptr; }
  bool busExists(int) override { return false; }
};

}  // namespace

int main() {
  try {
    std::unique_ptr<Machine> machine;
    try {
      machine = std::make_unique<Machine>(Machine::fromEnvironment());
    } catch (const tav::Exception& e) {
      trace(e.message());
    }
    if (!machine) {
      NoMachineHost host;
      RemoteScsiServer(0, 1, host).serve();
      return 0;
    }
    Pacer pacer(machine->speedup());
    MachineHost host(*machine, pacer);
    endWithTheTool();
    RemoteScsiServer(0, 1, host).serve();
  } catch (const tav::Exception& e) {
    trace("failed: " + e.message());
    return 1;
  }
  return 0;
}
