// Medium ownership: a disc written with write protection carries its
// owner's key at the start of its preparer id ("Key: <key>, ..."), and a
// job may only write on a medium of the type it asked for whose key it
// knows. Also the TOC reading and the preparer id reading this check
// needs. Runs on the thread that holds the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/queues/reservation.h"

namespace tav {

// What the preparer id of a write-protected disc begins with: "Key: " +
// key + ", " ("" without a key). Image creation puts it in front of the
// preparer id.
std::string preparerPrefix(std::string_view key);
// The user id of a preparer id that begins with "Key: " (any letter case):
// the text between the first ": " and the first ", " ("" when either is
// missing or the comma comes first). None for a disc without a key.
std::optional<std::string> userIdOf(std::string_view preparerId);
// True when the disc's key opens it for the job: equal without regard to
// case. An empty key opens nothing, not even a disc labelled "Key: , ".
bool keyMatches(std::string_view userId, std::string_view acceptKey);

// What the verifier read in the volume descriptor of the last session.
struct IsoHeader {
  std::string preparerId;
  long volumeBlocks = 0;  // 0 when the verifier did not say
};
// Reads the preparer id of the medium's last session with the verifier
// into the writer's entry ("" for a disc without an ISO 9660 file system).
// Throws "<verifier>: <its complaint>" when the run fails: an unreadable
// header is no unkeyed disc.
IsoHeader readISOHeader(Reservation& reservation);

// The TOC as the ownership check reads it: blank (CD media only; a DVD
// keeps what dvd+rw-mediainfo said), burn-free, and the start of the last
// session. Throws the tool's error when the run fails.
struct TocFacts {
  int leadOut = -1;            // the lead-out's sector, -1 when none is named
  bool lastTrackIsData = false;  // an audio track carries no file system
};
TocFacts readTOCOfMedium(Reservation& reservation);

// The medium type and ownership check of the wait for a medium: the type
// the job asked for (901 lines), then, with write protection, blank media
// (902), keys (903, 905) and discs without one (904). A refused medium is
// ejected; a failed probe refuses it too.
bool isMediumOwned(Reservation& reservation);

}  // namespace tav
