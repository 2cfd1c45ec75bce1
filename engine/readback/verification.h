// Reading a written disc back: the readability probe with readcd and the
// comparison of the disc with its session by the verifier. Both work on
// the reservation's writer and run on the thread that holds it.
#pragma once

#include <string>

#include "engine/queues/reservation.h"

namespace tav {

// Reads the medium's first sector into a private temporary directory
// (removed afterwards). Throws "readcd timeout" after 120 silent seconds
// and "readcd failed" for a non-zero result. Does nothing when the settings
// say the probe cannot reach the drive (readcdProbe).
void run_readcd(Reservation& reservation);

// Verifies the disc just written against the session's first track
// ("HINT verifying", each verifier line as "TAVverify <line>", percentDone
// from its "N MB, F" lines, in percent of the size the history records as
// written; none when that is 0). The tray is reloaded first unless growisofs
// did that (reloadBeforeVerify false, which is then set true again). A
// client's "cancel" ends the verifier. Throws "<n> verify errors",
// "verify cancelled", or the verifier's own complaint when it fails.
void verify(Reservation& reservation, const std::string& firstTrack, bool& reloadBeforeVerify);

}  // namespace tav
