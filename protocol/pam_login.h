// PAM logins: the command protocol's check of an account id and its plain
// password through the privileged helper ("rootGatePath" -pam), which asks
// the system's PAM service and prints "authenticated" on success. The
// daemon never links libpam itself. Any connection thread; each call runs
// its own helper and waits for it.
#pragma once

#include <string_view>

#include "process/process.h"

namespace tav {

class Config;

// Seconds the helper may stay quiet before each of its output lines.
inline constexpr int kPamLineTimeoutSeconds = 30;

// Runs the helper with the single argument "-pam", gives it the id line and
// the password line on its standard input and reads its output lines (each
// logged at level 3) until the output ends, with the line time-out measured
// on `services.clock`. Returns when a line contained "authenticated" and the
// helper's result is 0. The password is never logged, and the copy made
// for the helper is wiped.
// Throws "invalid item in getActiveValue" when rootGatePath is no text
// item, the Process start errors ("fork failed", ...), and "Could not
// authenticate with PAM" for every refusal, a helper that cannot run, a
// time-out, and an id or password that could not be handed over as one
// line each.
void checkPamLogin(const Config& config, std::string_view id, std::string_view password,
                   const ProcessServices& services);

}  // namespace tav
