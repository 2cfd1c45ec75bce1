/*
 * Decides whether the disc in a reserved writer may be written for the job. isMediumOwned first
 * settles the medium type, compares it with the one the job asked for and, with write protection
 * on, goes on to the TOC and the key in the preparer id. The steps share the writer's entry: the
 * TOC run stores the last session's start there and readISOHeader hands it to the verifier, so the
 * TOC must be read first. Failed tool runs travel up as exceptions and end in isMediumOwned as a
 * refusal.
 */
#include "engine/media/ownership.h"

#include <strings.h>

#include <cstdlib>
#include <memory>

#include "engine/dvd/dvd_media.h"
#include "engine/media/medium_inspection.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/cdrecord.h"
#include "process/process_scan.h"

namespace tav {

namespace {

// The sizes are compared first because strncasecmp gets a single length for both views, which need
// not end in a null byte; "k1" and "k12" differ before a character is read.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Names the medium in the drive: dvd+rw-mediainfo for DVDs, the ATIP's
// erasable flag for CDs (wodim has no other way to tell a CD-RW). False
// when there is no medium or the probe failed.
bool detectMediumType(Reservation& reservation) {
  const EngineSettings& settings = reservation.engine().settings();
  if (settings.DVDSupport && settings.mediainfoPath.empty()) {
    // A simulation without a probe takes the medium the job asked for.
    const std::string& wanted = reservation.client().options().medium;
    if (!wanted.empty()) reservation.entry().medium.mediumType = wanted;
    reservation.publish();
    return true;
  }
  if (settings.DVDSupport) {
    MediaInfo found = run_DVDplusRW_mediainfo(reservation);
    if (found == MediaInfo::kDvd) return true;
    // kDvd returned above with the type already in the entry; kCd goes on to the ATIP below, and
    // other results count as no usable medium.
    if (found != MediaInfo::kCd) return false;
  }
  MediumState& medium = reservation.entry().medium;
  // Reset so that a flag left by an earlier disc cannot turn a CD-R into a CD-RW when the ATIP
  // does not mention it.
  medium.erasable = false;
  readATIP(reservation);
  medium.mediumType = medium.erasable ? "CD-RW" : "CD-R";
  reservation.publish();
  return true;
}

// Sends the reason before the tray opens, so the client has it even when the eject fails.
void refuse(Reservation& reservation, int code, const std::string& text) {
  reservation.client().numbered(code, text, kLogToolOutput);
  eject(reservation);
}

bool checkOwner(Reservation& reservation) {
  Log& log = Log::instance();
  JobClient& client = reservation.client();
  const JobOptions& options = client.options();
  WriterState& entry = reservation.entry();
  log.log(kLogToolOutput, "ServerPro::isMediumOK()");
  client.notifyText("HINT", "Medium detected. Reading TOC...");
  TocFacts toc = readTOCOfMedium(reservation);
  if (entry.medium.blank == 1) {
    log.log(kLogToolOutput, "medium is blank");
    if (!options.rejectEmptyCD) return true;
    refuse(reservation, 902, "medium is blank -> eject");
    return false;
  }
  log.log(kLogToolOutput, "Medium not empty. Reading user ID...");
  client.notifyText("HINT", "Medium not empty. Reading user ID...");
  // An audio session has no file system, so no key either; DVDs have no
  // tracks of that kind.
  bool dvd = entry.medium.mediumType.starts_with("DVD");
  if (dvd || toc.lastTrackIsData) {
    readISOHeader(reservation);
  } else {
    // Without this the id of the disc read before would stay in the entry and be checked below as
    // this disc's key.
    entry.setMediumPreparerId("");
  }
  std::optional<std::string> userId = userIdOf(entry.mediumPreparerId());
  // None and "" differ here: a disc labelled "Key: k1" without a comma has an empty user ID, so it
  // skips this branch and ends at 905, whatever rejectWithoutUserID says.
  if (!userId) {
    log.log(kLogToolOutput, "medium has no user ID");
    if (!options.rejectWithoutUserID) return true;
    refuse(reservation, 904, "no user ID -> eject");
    return false;
  }
  client.numbered(903, *userId, 10);
  log.log(kLogToolOutput, "medium has user ID " + quoted(*userId));
  if (keyMatches(*userId, options.acceptKey)) return true;
  log.log(kLogToolOutput, "user ID " + quoted(*userId) + " != " + quoted(options.acceptKey));
  refuse(reservation, 905, "invalid user ID " + quoted(*userId) + " -> eject");
  return false;
}

}  // namespace

// userIdOf reads the key back up to the first ", ", so a key that contains this pair would come
// back shortened.
std::string preparerPrefix(std::string_view key) {
  if (key.empty()) return "";
  return "Key: " + std::string(key) + ", ";
}

std::optional<std::string> userIdOf(std::string_view preparerId) {
  if (preparerId.size() < 5 || !equalsIgnoringCase(preparerId.substr(0, 5), "Key: ")) return std::nullopt;
  size_t colon = preparerId.find(": ");
  size_t comma = preparerId.find(", ");
  if (colon == std::string_view::npos || comma == std::string_view::npos || comma < colon + 2) return std::string();
  // "Key: k1, alice" has its colon at 3 and its comma at 7, so 2 characters from position 5 are
  // taken: "k1". The test above keeps the unsigned subtraction from wrapping.
  return std::string(preparerId.substr(colon + 2, comma - colon - 2));
}

bool keyMatches(std::string_view userId, std::string_view acceptKey) {
  return !acceptKey.empty() && equalsIgnoringCase(userId, acceptKey);
}

IsoHeader readISOHeader(Reservation& reservation) {
  Log& log = Log::instance();
  log.log(kLogToolOutput, "Server::readISOHeader() start");
  WriterState& entry = reservation.entry();
  Process verifier(reservation.engine().settings().verifyPath, reservation.engine().processServices());
  verifier.setLogFile(reservation.client().childLogPath());
  verifier.addArg("-readISOHeader");
  // lastSessionStart is -1 after a TOC without tracks; the verifier then gets 0.
  verifier.addArgf("%d", entry.medium.lastSessionStart > 0 ? entry.medium.lastSessionStart : 0);
  verifier.addArg(reservation.writer().rawDevice);
  verifier.logCommandLine();
  verifier.start();
  verifier.closeInput();
  std::optional<std::string> preparer;
  std::string complaint;
  IsoHeader header;
  constexpr std::string_view kPreparer = "preparer ID = ";
  constexpr std::string_view kVolume = "volume blocks = ";
  while (std::optional<std::string_view> line = verifier.readLine(0)) {
    if (line->starts_with(kPreparer)) {
      preparer = std::string(line->substr(kPreparer.size()));
    } else if (line->starts_with(kVolume)) {
      header.volumeBlocks = std::strtol(std::string(line->substr(kVolume.size())).c_str(), nullptr, 10);
    } else if (!line->empty()) {
      // Later lines replace earlier ones, so the exception carries the last one; with exit status
      // 0 the text is dropped.
      complaint = *line;
    }
  }
  int result = verifier.getResult();
  log.log(kLogToolOutput, "Server::readISOHeader() end");
  if (result != 0) throw Exception(complaint.empty() ? std::string("readISOHeader failed") : complaint);
  // The verifier found no file system, so no preparer either.
  if (!preparer) preparer = "";
  entry.setMediumPreparerId(*preparer);
  header.preparerId = *preparer;
  return header;
}

TocFacts readTOCOfMedium(Reservation& reservation) {
  Log& log = Log::instance();
  log.log(kLogToolOutput, "ServerPro::readTOC() start");
  WriterState& entry = reservation.entry();
  std::unique_ptr<Cdrecord> cdrecord =
      makeCdrecord(reservation.engine(), reservation.client(), reservation.index(), &entry.medium, true);
  cdrecord->addArg("-toc");
  cdrecord->start();
  cdrecord->closeInput();
  entry.medium.lastSessionStart = -1;
  bool tracks = false;
  TocFacts facts;
  while (std::optional<std::string_view> line = cdrecord->readLine(0)) {
    // Tested before the plain "track:", which this line begins with as well; otherwise the
    // lead-out would not reach facts.leadOut.
    if (line->starts_with("track:lout")) {
      ScannedValues values = scanLine(*line, "track:lout lba: %d");
      if (values.count == 1) facts.leadOut = values.value[0];
    } else if (line->starts_with("track:")) {
      ScannedValues values = scanLine(*line, "track: %d lba: %d");
      if (values.count == 2) {
        tracks = true;
        // Each track line overwrites the one before, so the last one listed gives both the session
        // start and the data flag.
        entry.medium.lastSessionStart = values.value[1];
        size_t mode = line->find(" mode: ");
        // The offset 7 is the length of " mode: ". Modes 1 and 2 are data; "-1" starts with a
        // minus sign and is not.
        facts.lastTrackIsData = mode != std::string_view::npos && (line->substr(mode + 7).starts_with("1") ||
                                                                    line->substr(mode + 7).starts_with("2"));
      }
    }
    if (line->starts_with("Driver flags")) entry.burnFree = line->find("BURNFREE", 12) != std::string_view::npos;
  }
  int result = cdrecord->getResult();
  // Published before the result is checked, so that a failed run also shows the reset session
  // start.
  reservation.publish();
  // A failed run is no blank disc: a protected disc would pass as empty.
  if (result != 0) throwCdrecordError(*cdrecord);
  if (!entry.medium.mediumType.starts_with("DVD")) entry.medium.blank = tracks ? 0 : 1;
  reservation.publish();
  log.logf(kLogToolOutput, "ServerPro::readTOC() isBlank = %d", entry.medium.blank == 1 ? 1 : 0);
  return facts;
}

bool isMediumOwned(Reservation& reservation) {
  JobClient& client = reservation.client();
  try {
    if (!detectMediumType(reservation)) return false;
    const std::string& wanted = client.options().medium;
    std::string found = reservation.entry().medium.mediumType;
    if (!wanted.empty() && found != wanted) {
      client.numbered(901, found, 10);
      refuse(reservation, 901, wanted + " expected, " + found + " found -> eject");
      return false;
    }
    if (!reservation.engine().settings().writeProtection) return isMediumOKBase(reservation);
    return checkOwner(reservation);
  } catch (const Exception& e) {
    // A failed tool ends here without a numbered line and without an eject of its own, unlike
    // refuse.
    Log::instance().logf(kLogToolOutput, "ServerPro::isMediumOK(): %s", e.message().c_str());
    return false;
  }
}

}  // namespace tav
