/*
 * Follows a cdrecord run line by line and reports its progress to a sink. The parser must have
 * examined a line before it is passed in here, because the branch taken depends on the parser's
 * last line kind and figures. Fixation is driven from the other side: the caller waits as long as
 * it is told and reports each silent wait, which moves the percentage. The exit result is judged
 * last.
 */
#include "engine/cd/cdrecord_watch.h"

#include <algorithm>

#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr int kFixationWaitSeconds = 1;
constexpr int kWritingWaitSeconds = 3600;
constexpr int kDefaultFixationEstimate = 240;
constexpr int kRepairAtLostDeviceLine = 11;

}  // namespace

void CdrecordWatch::setPercentage(int percent) {
  percentage_ = percent;
  sink_.percentage(percent);
}

bool CdrecordWatch::line(std::string_view text) {
  // Any line ends the silence, but the fixation seconds counted so far are kept, so the percentage
  // does not fall back.
  quietInARow_ = 0;
  sink_.notify("CDRECORD", text);
  switch (parser_.lastLineKind()) {
    case CdrecordParser::kBlockFigures:
      blockFigures();
      return true;
    case CdrecordParser::kTrackProgress:
      trackProgress();
      return true;
    case CdrecordParser::kOtherLine:
      break;
  }
  if (text.starts_with("Fixating...")) {
    sink_.fifo(100);
    // Writing usually leaves 100 here; without the reset the wait would stay at an hour and
    // fixation would get no ticks.
    setPercentage(0);
    fixating_ = true;
    quietSeconds_ = 0;
    sink_.fixating();
    sink_.notify("HINT", "fixating");
  } else if (text.starts_with("Fixating time:")) {
    fixationDone();
  } else if (text.find("No such device or address.") != std::string_view::npos &&
             text.find("Cannot send SCSI cmd via ioctl") != std::string_view::npos) {
    ++lostDeviceLines_;
    // Equality makes the repair run once per watch. The count is not reset by other lines, so the
    // lost-device lines need not follow each other directly.
    if (lostDeviceLines_ == kRepairAtLostDeviceLine) {
      Log::instance().log(kLogCommand, "run REVuvodAzaz -scsi");
      sink_.repairScsi();
    }
    return lostDeviceLines_ <= kRepairAtLostDeviceLine;
  }
  return true;
}

// Kilobytes of the disc, as the client shows its capacity.
void CdrecordWatch::blockFigures() {
  const MediumState& m = medium_;
  // Sizes are counted in 512-byte units and halved to kilobytes: with 2048-byte sectors, 359849
  // blocks become 359849 * 4 / 2 = 719698.
  long long perBlock = m.sectorSize / 512;
  long long overhead = m.blocksCurrent == m.blocksTotal ? CdrecordParser::kFirstSessionOverhead
                                                       : CdrecordParser::kFurtherSessionOverhead;
  // The overhead can exceed what remains on a nearly full disc; the client then gets 0 instead of
  // a negative size.
  long long free = std::max(0LL, m.blocksRemaining - overhead);
  sink_.notify("HINT", formatText(128, "capacity %lld %lld %lld", m.blocksTotal * perBlock / 2,
                                  m.blocksCurrent * perBlock / 2, free * perBlock / 2));
}

void CdrecordWatch::trackProgress() {
  WriteProgress progress = parser_.progress();
  sink_.notify("HINT", formatText(128, "Track 01: %d of %d", progress.writtenMB, progress.totalMB));
  setPercentage(progress.percentage());
  sink_.fifo(parser_.fifo());
}

void CdrecordWatch::fixationDone() {
  setPercentage(100);
  sink_.notify("HINT", formatText(64, "%s %d", "percentDone", 100));
  // Logged to tune the estimate.
  std::string facts = formatText(128, "Fixating speed = %d", medium_.writingSpeed);
  if (medium_.erasable) facts += ", RW";
  if (medium_.blocksCurrent == medium_.blocksTotal) facts += ", first session";
  facts += formatText(64, ", estimated = %d", parser_.fixationEstimate());
  Log::instance().log(kLogToolOutput, facts);
}

int CdrecordWatch::waitSeconds() const {
  return fixating_ && percentage_ <= 99 ? kFixationWaitSeconds : kWritingWaitSeconds;
}

void CdrecordWatch::quiet() {
  // The order of the tests matters: outside fixation the first one throws at once and the counter
  // stays untouched. During fixation the 601st silent second in a row throws.
  if (waitSeconds() != kFixationWaitSeconds || ++quietInARow_ > kMaxQuietFixationSeconds) {
    throw Exception("cdrecord timeout");
  }
  ++quietSeconds_;
  // An estimate of 0 or less is replaced, which also protects the division below.
  int estimate = parser_.fixationEstimate() > 0 ? parser_.fixationEstimate() : kDefaultFixationEstimate;
  // With an estimate of 25 the first second gives 4 and the 25th gives 100; from then on the wait
  // is an hour, and another silence is a timeout.
  setPercentage(static_cast<int>(std::min(100LL, 100LL * quietSeconds_ / estimate)));
  sink_.notify("HINT", formatText(64, "%s %d", "percentDone", percentage_));
  Log& log = Log::instance();
  if (percentage_ > 99) log.logf(kLogToolOutput, "Fixating percent = %d", percentage_);
  else log.debugf("fixating", "percent = %d", percentage_);
}

void CdrecordWatch::finish(int result) {
  if (result != 0) {
    std::optional<std::string> error = parser_.firstErrorText();
    // An operation that failed without an explanation tells the user nothing.
    throw Exception(error && !error->empty() ? *error : "unknown cdrecord error");
  }
  if (medium_.singleSession) sink_.notify("HINT", "CD was closed");
}

}  // namespace tav
