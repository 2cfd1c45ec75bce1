// Process set-up shared by the privileged helpers (REVuvodAzaz, setScheduler).
// In production they run set-user-id root for an unprivileged caller, so
// everything the caller controls (environment, descriptors, arguments) is
// untrusted. Single-threaded programs: called from main only.
#pragma once

#include <string>

namespace tav {

// True when the program runs with ids other than its caller's (set-user-id
// or set-group-id): real and effective user or group ids differ.
bool runsSetId();

// First call of main. Asks the kernel again to kill the helper when the
// daemon that started it dies (a set-user-id exec drops that request),
// makes sure descriptors 0, 1 and 2 are open (on /dev/null when the caller
// closed them, so nothing we open lands there), forbids core dumps and,
// when running set-id, replaces the caller's environment with a minimal
// one. Throws Exception when /dev/null cannot
// be opened.
void hardenHelperProcess();

// The test root named by `variable`, or `standard`. The variable is only
// honoured when the program does not run set-id: a caller must never be
// able to point a privileged helper at files of its own choice.
std::string testRoot(const char* variable, const std::string& standard);

// Gives up the set-id privileges for good (effective ids := real ids).
// Throws Exception when the system refuses.
void dropPrivileges();

}  // namespace tav
