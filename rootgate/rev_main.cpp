// REVuvodAzaz: the daemon's privileged helper. It runs set-user-id root and
// offers a fixed set of modes; each checks its own arguments.

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "rootgate/arguments.h"
#include "rootgate/device_access.h"
#include "rootgate/helper_main.h"
#include "rootgate/ide_listing.h"
#include "rootgate/login_input.h"
#include "rootgate/pam_login.h"
#include "rootgate/privilege.h"
#include "rootgate/scsi_rescan.h"

namespace tav {
namespace {

using Arguments = std::vector<std::string>;

constexpr const char* kProgram = "REVuvodAzaz";
constexpr const char* kUsage =
    "usage: REVuvodAzaz -pam | -prepareDevice dev=DEVICE uid=UID | -scsi | -listIDEDevices";
// The server waits 30 seconds for each line of ours; its lines come at once.
constexpr std::chrono::seconds kLoginInputTimeout{30};

void expectNoArguments(const Arguments& arguments) {
  if (!arguments.empty()) throw UsageError("unexpected argument " + arguments.front());
}

// Arguments are checked before standard input is read, so a stray one fails at once instead of
// after a wait for login lines. The success line is reached only when neither call above it
// throws.
int runPam(const Arguments& arguments) {
  expectNoArguments(arguments);
  LoginInput input;
  readLoginInput(STDIN_FILENO, kLoginInputTimeout, input);
  authenticateWithPam(input, testRoot("TAV_PAM_CONFDIR", ""));
  puts("authenticated");
  return kExitDone;
}

int runPrepareDevice(const Arguments& arguments) {
  DeviceRequest request = parseDeviceRequest(arguments);
  DeviceFacts facts{testRoot("TAV_SYS_ROOT", "/sys"), testRoot("TAV_PROC_IDE_ROOT", kProcIdeRoot)};
  // getuid() is the real uid, which a set-user-id start leaves as the caller's; geteuid() would
  // name the file's owner instead.
  std::string path = prepareDevice(request, getuid(), facts);
  printf("%s given to uid %u\n", path.c_str(), static_cast<unsigned>(request.uid));
  return kExitDone;
}

int runScsi(const Arguments& arguments) {
  expectNoArguments(arguments);
  RescanResult result = rescanScsiHosts(testRoot("TAV_SYS_ROOT", "/sys"));
  for (const std::string& host : result.rescanned) printf("%s: rescan requested\n", host.c_str());
  for (const std::string& failure : result.failures) fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
  // One failing host decides the status, although the others were still rescanned: with host0 done
  // and host1 failed, stdout and stderr get one line each and the result is kExitRefused.
  return result.failures.empty() ? kExitDone : kExitRefused;
}

int runListIdeDevices(const Arguments& arguments) {
  expectNoArguments(arguments);
  std::string root = testRoot("TAV_PROC_IDE_ROOT", kProcIdeRoot);
  // The drop is permanent, so nothing later in this mode may need root.
  dropPrivileges();  // reading /proc/ide needs no privilege
  for (const IdeDrive& drive : listIdeDrives(root)) {
    printf("%s %s %s\n", drive.device.c_str(), drive.media.c_str(), drive.driver.c_str());
  }
  return kExitDone;
}

struct Mode {
  std::string_view name;
  int (*run)(const Arguments&);
};

// Keep the size equal to the number of rows: a missing row would be zero-filled, and its empty
// name would match an empty argv[1] and call a null pointer.
constexpr std::array<Mode, 4> kModes{{
    {"-pam", runPam},
    {"-prepareDevice", runPrepareDevice},
    {"-scsi", runScsi},
    {"-listIDEDevices", runListIdeDevices},
}};

int dispatch(int argc, char** argv) {
  if (argc < 2) throw UsageError("a mode is needed");
  // The check above keeps argv + 2 within range; argc == 2 gives an empty list, argc == 4 gives
  // two arguments.
  Arguments arguments(argv + 2, argv + argc);
  for (const Mode& mode : kModes) {
    // Compares whole contents, so "-scs" matches nothing.
    if (mode.name == argv[1]) return mode.run(arguments);
  }
  throw UsageError(std::string("unknown mode ") + argv[1]);
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) {
  return tav::runHelperMain(tav::kProgram, tav::kUsage, [&] { return tav::dispatch(argc, argv); });
}
