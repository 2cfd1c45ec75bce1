// The PAM check behind "REVuvodAzaz -pam": authentication and account
// management of one id through libpam, the password answered from memory
// by our conversation function. Single-threaded use.
#pragma once

#include <string>

#include "rootgate/login_input.h"

namespace tav {

// The PAM service name; its configuration file is installed as
// /etc/pam.d/tavserver.
constexpr const char* kPamService = "tavserver";

// Checks id and password with the service's auth and account stacks.
// `confdir` empty means the system's PAM configuration; otherwise libpam
// reads the service file from that directory only. Returns normally when
// both stacks accept. Throws Exception "PAM authentication failed" when
// PAM refuses (the reason is not told, so the helper cannot be used to
// tell unknown ids from wrong passwords), "PAM cannot start: <reason>"
// with libpam's own reason when it cannot be set up (for example without
// a service file). Never copies the password anywhere but
// into the response that libpam wipes and frees itself.
void authenticateWithPam(const LoginInput& input, const std::string& confdir);

}  // namespace tav
