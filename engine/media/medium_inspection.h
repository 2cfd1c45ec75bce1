// Medium inspection: the short cdrecord runs that ask a reserved writer
// about its medium (is a disc there, is it blank, where do its sessions
// lie, what does the ATIP say) and open and close its tray. Each works on
// the reservation's writer, writes its findings into the writer's medium
// record and publishes them; it runs on the thread that holds the writer.
#pragma once

#include <memory>

#include "engine/queues/reservation.h"

namespace tav {

class Cdrecord;

// True when no disc can be found: up to 20 "-inq -V" probes, waiting 1
// second after a first "no medium" with a closed tray and 2 seconds while
// the drive becomes ready. With `openEmptyTray`, an empty closed tray is
// opened at the second probe so that the user can put a disc in.
bool noDisc(Reservation& reservation, bool openEmptyTray);
// Reads the TOC: blank (no "track:" line) or written, the drive's
// burn-free flag and the last session's start (readTOCOfMedium). Throws
// the tool's error when the run fails (an empty drive is no blank disc).
void readTOC(Reservation& reservation);
// The acceptance test of the wait for a medium: the medium type and owner
// check of engine/media/ownership.h.
bool isMediumOK(Reservation& reservation);
// The check without write protection: any medium, or with
// rejectWithoutUserID only a blank one (a written one is ejected with
// "HINT not empty -> eject"). An error makes it false.
bool isMediumOKBase(Reservation& reservation);
// The multi-session figures; sends "HINT msinfo <last> <next>" in KB.
// Throws "invalid session offset" when the next session would start before
// the last one, and "can't read first writable address" for a closed disc.
void msinfo(Reservation& reservation);
// The ATIP figures (manufacturer index, erasable, sector size), from
// "-v -atip": wodim reports the sector size only in verbose runs.
void readATIP(Reservation& reservation);
// Opens the tray unless it is open already.
void eject(Reservation& reservation);
// Closes the tray.
void load(Reservation& reservation);
// The same for a writer the caller knows only by index (the accept
// commands load the medium of the caller's writer).
void loadWriter(WriterEngine& engine, JobClient& client, int index);
// Opens the tray of the master drive of a copy; every error is ignored.
void ejectMaster(WriterEngine& engine, JobClient& client, int masterIndex);

// A cdrecord run on writer `index` ("dev=" first), its output copied into
// the connection's next child log when `ownLog` is set.
std::unique_ptr<Cdrecord> makeCdrecord(WriterEngine& engine, JobClient& client, int index, MediumState* medium,
                                       bool ownLog);
// Throws the error a failed cdrecord run reports: the explanation of its
// first failed command, or "unknown cdrecord error".
[[noreturn]] void throwCdrecordError(const Cdrecord& cdrecord);

}  // namespace tav
