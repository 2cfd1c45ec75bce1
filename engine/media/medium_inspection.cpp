/*
 * Asks a writer about its medium and moves its tray, with a separate cdrecord run from
 * makeCdrecord() for each question or movement. A run that is to fill in the writer's medium state
 * is given that state; the others get null and are judged by the parser's flags or their output.
 * After a change to the entry, publish() follows. Functions with a Reservation work on the writer
 * it holds, while loadWriter() and ejectMaster() take a plain index.
 */
#include "engine/media/medium_inspection.h"

#include <memory>

#include "foundation/exception.h"
#include "engine/media/ownership.h"
#include "log/log.h"
#include "process/cdrecord.h"
#include "process/process_scan.h"

namespace tav {

namespace {

// A drive that keeps becoming ready is waited for about 20 * 2 = 40 seconds, plus the time of the
// probes.
constexpr int kProbeAttempts = 20;

// What "-inq -V" tells through its SCSI trace about TEST UNIT READY.
struct Readiness {
  int result = -1;
  bool completed = false;
  bool becomingReady = false;
  bool mediumNotPresent = false;
  bool trayClosed = false;
  bool noMediumWithTrayOpen = false;
};

// The medium is null, so a probe leaves the entry's medium state alone. The flags are copied
// because the parser goes away with the cdrecord object at the return.
Readiness probe(WriterEngine& engine, JobClient& client, int index) {
  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(engine, client, index, nullptr, false);
  cdrecord->addArg("-inq");
  cdrecord->addArg("-V");
  Readiness found;
  found.result = cdrecord->run();
  const CdrecordParser& parser = cdrecord->parser();
  found.completed = parser.testUnitReadyCompleted();
  found.becomingReady = parser.becomingReady();
  found.mediumNotPresent = parser.mediumNotPresent();
  found.trayClosed = parser.trayClosed();
  found.noMediumWithTrayOpen = parser.noMediumWithTrayOpen();
  return found;
}

}  // namespace

// An index outside the writer list makes at() throw; a negative one becomes a huge size_t and does
// the same. Without `ownLog` the log path is empty.
std::unique_ptr<Cdrecord> makeCdrecord(WriterEngine& engine, JobClient& client, int index, MediumState* medium,
                                       bool ownLog) {
  const EngineSettings& settings = engine.settings();
  auto cdrecord = std::make_unique<Cdrecord>(
      settings.cdrecordPath, settings.writers.at(static_cast<size_t>(index)).deviceArgument, medium,
      engine.processServices());
  cdrecord->setLogFile(ownLog ? client.childLogPath() : std::string());
  return cdrecord;
}

// Does not return. An empty error text is treated like none, so the exception has a message in
// either case.
void throwCdrecordError(const Cdrecord& cdrecord) {
  std::optional<std::string> text = cdrecord.firstErrorText();
  if (text && !text->empty()) throw Exception(*text);
  throw Exception("unknown cdrecord error");
}

// False, meaning a disc is there, needs both exit status 0 and a completed TEST UNIT READY. Other
// answers lead to another probe or to true.
bool noDisc(Reservation& reservation, bool openEmptyTray) {
  WriterEngine& engine = reservation.engine();
  Log& log = Log::instance();
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    Readiness found = probe(engine, reservation.client(), reservation.index());
    log.debugf("Server::noDisc()", "1 %d", found.result);
    if (found.result == 0 && found.completed) return false;
    log.debugf("Server::noDisc()", "2");
    if (found.mediumNotPresent && found.trayClosed) {
      // A closed tray without a medium is not believed at the first probe: one second later the
      // drive is asked again.
      if (attempt == 0) {
        log.debugf("Server::noDisc()", "5");
        engine.clock().sleepSeconds(1);
        continue;
      }
      // Does not end the search by itself: the check for a drive becoming ready still follows.
      if (openEmptyTray) eject(reservation);
    }
    log.debugf("Server::noDisc()", "3");
    if (found.becomingReady) {
      log.debugf("Server::noDisc()", "4");
      engine.clock().sleepSeconds(2);
      continue;
    }
    return true;
  }
  // Reached when the attempts are used up without a clear answer, which counts as no disc.
  return true;
}

// The connection's handler reads the TOC its own way (the last session's
// start too, and a DVD keeps the blank flag of dvd+rw-mediainfo).
void readTOC(Reservation& reservation) { readTOCOfMedium(reservation); }

bool isMediumOK(Reservation& reservation) { return isMediumOwned(reservation); }

// Without rejectWithoutUserID any medium passes and its TOC is not read. With it only blank == 1
// passes, and another medium is ejected. An Exception on the way, also from the eject, is logged
// and counts as not OK.
bool isMediumOKBase(Reservation& reservation) {
  Log& log = Log::instance();
  log.log(kLogToolOutput, "Server::isMediumOK()");
  try {
    if (!reservation.client().options().rejectWithoutUserID) return true;
    readTOC(reservation);
    if (reservation.entry().medium.blank == 1) return true;
    log.log(kLogToolOutput, "not empty -> eject");
    reservation.client().notifyText("HINT", "not empty -> eject");
    eject(reservation);
    return false;
  } catch (const Exception& e) {
    log.logf(kLogToolOutput, "Server::isMediumOK(): %s", e.message().c_str());
    return false;
  }
}

void msinfo(Reservation& reservation) {
  WriterState& entry = reservation.entry();
  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(reservation.engine(), reservation.client(), reservation.index(), nullptr, true);
  cdrecord->addArg("-msinfo");
  cdrecord->start();
  cdrecord->closeInput();
  // The answer is the one line of two numbers; wodim may print warnings
  // before it (a bus,target,lun device) on the same pipe.
  std::optional<ScannedValues> answer;
  while (std::optional<std::string_view> line = cdrecord->readLine(0)) {
    // Later lines are read and dropped, so the first pair of numbers wins and the output is still
    // drained to its end.
    if (answer) continue;
    // "0,11702" gives two values and is the answer; a warning without such a pair gives fewer.
    ScannedValues values = scanLine(*line, "%d,%d");
    if (values.count == 2) answer = values;
  }
  // The exit status is not used: whether a line answered decides what follows.
  cdrecord->getResult();
  if (answer) {
    entry.medium.lastSessionStart = answer->value[0];
    entry.medium.nextSessionStart = answer->value[1];
    // The next session cannot start before the last one: "11702,0" is refused. The entry already
    // holds both numbers and is published before the throw.
    if (answer->value[1] < answer->value[0]) {
      reservation.publish();
      throw Exception("invalid session offset");
    }
  } else {
    // A blank disc answers nothing.
    entry.medium.lastSessionStart = 0;
    entry.medium.nextSessionStart = 0;
  }
  reservation.publish();
  // The client gets both numbers doubled, the entry keeps them as read: 0 and 11702 are sent as
  // "msinfo 0 23404".
  reservation.client().notifyText(
      "HINT", formatText(64, "msinfo %d %d", entry.medium.lastSessionStart * 2, entry.medium.nextSessionStart * 2));
}

// The run works on the entry's own medium state. Its result is not checked, so publish() follows a
// failed run too.
void readATIP(Reservation& reservation) {
  Log::instance().log(kLogToolOutput, "Server::readATIP()");
  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(reservation.engine(), reservation.client(), reservation.index(), &reservation.entry().medium, true);
  // wodim prints the sector size only in verbose runs.
  cdrecord->addArg("-v");
  cdrecord->addArg("-atip");
  cdrecord->run();
  reservation.publish();
}

void eject(Reservation& reservation) {
  WriterEngine& engine = reservation.engine();
  // A tray that is already open without a medium needs no eject run.
  if (probe(engine, reservation.client(), reservation.index()).noMediumWithTrayOpen) return;
  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(engine, reservation.client(), reservation.index(), nullptr, false);
  cdrecord->addArg("-eject");
  cdrecord->run();
}

// Needs no reservation, only the index; the caller answers for the writer being free to use.
void loadWriter(WriterEngine& engine, JobClient& client, int index) {
  std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(engine, client, index, nullptr, false);
  cdrecord->addArg("-load");
  cdrecord->run();
}

void load(Reservation& reservation) { loadWriter(reservation.engine(), reservation.client(), reservation.index()); }

// An Exception is logged and goes no further, so a master that cannot be ejected does not fail the
// caller.
void ejectMaster(WriterEngine& engine, JobClient& client, int masterIndex) {
  try {
    std::unique_ptr<Cdrecord> cdrecord = makeCdrecord(engine, client, masterIndex, nullptr, false);
    cdrecord->addArg("-eject");
    cdrecord->run();
  } catch (const Exception& e) {
    Log::instance().logf(kLogToolOutput, "ejectMaster: %s", e.message().c_str());
  }
}

}  // namespace tav
