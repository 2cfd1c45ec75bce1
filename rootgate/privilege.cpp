#include "rootgate/privilege.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "foundation/exception.h"

namespace tav {

namespace {

constexpr int kParentGoneStatus = 127;
constexpr const char* kSafePath = "/usr/sbin:/usr/bin:/sbin:/bin";

// The set-id state as the program was started; dropPrivileges() would make
// the live ids agree, and an override must not come back after that.
bool startedSetId() {
  static const bool setId = getuid() != geteuid() || getgid() != getegid();
  return setId;
}

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd) throw Exception("Cannot open /dev/null");
  }
}

// The daemon's children are killed when it dies, but a set-user-id program
// loses that request at exec; it asks again itself. A daemon that died
// before the request was made shows as a parent that changed meanwhile.
void stayNoLongerThanTheDaemon() {
  pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kParentGoneStatus);
}

}  // namespace

bool runsSetId() { return startedSetId(); }

void hardenHelperProcess() {
  startedSetId();
  stayNoLongerThanTheDaemon();
  openStandardDescriptors();
  // A core file of the PAM mode could hold the password.
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (startedSetId()) {
    clearenv();
    setenv("PATH", kSafePath, 1);
  }
}

std::string testRoot(const char* variable, const std::string& standard) {
  if (startedSetId()) return standard;
  const char* value = getenv(variable);
  if (value == nullptr || *value == '\0') return standard;
  return value;
}

void dropPrivileges() {
  if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
    throw Exception::format("Cannot drop privileges: %s", strerror(errno));
  }
}

}  // namespace tav
