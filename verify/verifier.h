// The verifier's command line and run, shared by TAVverify (a device it
// opens as root) and TAVverify-dummy (a simulated drive's medium):
//   maxSpeed=N FIRST-TRACK RAW-DEVICE   compare the disc with the track
//   -readISOHeader START RAW-DEVICE     print "preparer ID = <text>"
// The opener turns the device argument into a disc while the program may
// still hold root rights; everything after it runs as the invoking user.
// Called from main only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "verify/disc_source.h"

namespace tav::verify {

// The environment variable with the mkisofs words that decided the ISO
// 9660 names of the session (mkisofsArgs and the server's own), read when
// the disc has neither Rock Ridge nor Joliet names.
inline constexpr const char* kMkisofsArgsVariable = "TAVverifyMkisofsArgs";

// Opens the disc of a device argument at most at `maxSpeed` (0: no
// limit). Throws Exception with the reason of a refusal.
using DiscOpener = std::function<std::unique_ptr<DiscSource>(const std::string& device, int maxSpeed)>;

// Where the server's sessions lie; a first track elsewhere is refused.
// SPOOLDIR is honoured only when the program does not run set-id.
std::string spoolRoot();
// The cancel file of this process: "/tmp/TAVcancel-<pid>". It counts only
// when it is a regular file (not a link) owned by the invoking user, the
// daemon's user; anyone else could make the verifier "pass" early.
bool cancelFileFound(const std::string& path);

// Runs the verifier; returns its exit status: 0 no difference, 1 a
// difference or a failure (said on standard error), 2 a wrong command line.
int runVerifier(const char* program, int argc, char** argv, const DiscOpener& opener);

}  // namespace tav::verify
