// The frame of a privileged helper's main: hardening first, then the
// body; a UsageError prints the message and the usage line (status 2),
// any other exception the message (status 1). Called from main only.
#pragma once

#include <functional>

namespace tav {

// Exit statuses of the helpers.
constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;  // a refusal or a failed system step
constexpr int kExitUsage = 2;    // a command line of the wrong shape

// Runs `body` and turns its exceptions into messages on standard error,
// each prefixed by `program` and ": ". Returns the exit status.
int runHelperMain(const char* program, const char* usage, const std::function<int()>& body);

}  // namespace tav
