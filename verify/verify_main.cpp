// TAVverify: compares a written disc with the session it was written from,
// and reads the preparer id of a disc's file system. Installed set-user-id
// root: it opens the device as root and reads everything else as the user
// who started it (the daemon's user).
#include "verify/device.h"
#include "verify/verifier.h"

int main(int argc, char** argv) {
  return tav::verify::runVerifier("TAVverify", argc, argv, tav::verify::openDevice);
}
