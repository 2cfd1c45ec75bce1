/*
 * Turns cdrecord's output, one line at a time, into medium figures, write progress and a record of
 * SCSI commands. examine tries a table of rules in order, and the action of the first that fits
 * updates the state or returns a verdict that ends the run. Several actions build on earlier
 * lines: a sense report belongs to the last command block, and the time estimate uses block
 * figures already read. The query methods at the end only read this state.
 */
#include "process/cdrecord_parser.h"

#include <algorithm>
#include <climits>

namespace tav {

namespace {

constexpr size_t kExplanationMax = 44;
constexpr int kBlocksPerSecond = 75;

enum class Test { matches, contains, startsWith };

// Sums of figures from outside input stay defined whatever the tool prints.
void addClamped(int& sum, int value) {
  // Adds in the wider type before clamping, so INT_MAX plus 1 stays INT_MAX instead of
  // overflowing.
  long long total = static_cast<long long>(sum) + value;
  sum = static_cast<int>(std::clamp<long long>(total, INT_MIN, INT_MAX));
}

}  // namespace

// One line rule: the test on the line, and what a line that passes does.
// "matches" reads numbers with the pattern and needs at least `minValues`.
struct CdrecordParser::Rule {
  Test test;
  std::string_view pattern;
  int minValues;
  LineVerdict (*act)(CdrecordParser& parser, const ScannedValues& values, std::string_view line);
};

// In this order; the first rule a line passes is the only one applied.
const std::vector<CdrecordParser::Rule>& CdrecordParser::rules() {
  using P = CdrecordParser;
  using V = const ScannedValues&;
  using L = std::string_view;
  auto tocUnreadable = [](P& p, V, L) {
    p.tocUnreadable_ = true;
    return LineVerdict{};
  };
  // The first number is the track and is ignored; the second is its size, summed over the tracks
  // for the total.
  auto trackSize = [](P& p, V v, L) {
    addClamped(p.totalMB_, v.value[1]);
    return LineVerdict{};
  };
  // Built on first use and shared by all parsers, which is why the actions receive the parser as
  // an argument.
  static const std::vector<Rule> table = {
      {Test::matches, "Blocks total: %d Blocks current: %d Blocks remaining: %d", 3,
       [](P& p, V v, L) {
         if (p.medium_ != nullptr) {
           p.medium_->blocksTotal = v.value[0];
           p.medium_->blocksCurrent = v.value[1];
           p.medium_->blocksRemaining = v.value[2];
         }
         p.lastLineKind_ = kBlockFigures;
         return LineVerdict{};
       }},
      {Test::contains, "Cannot read first writable address", 0,
       [](P&, V, L) { return LineVerdict{"can't read first writable address"}; }},
      {Test::contains, "Cannot read session offset", 0,
       [](P& p, V, L) {
         p.sessionOffsetUnreadable_ = true;
         return LineVerdict{};
       }},
      {Test::contains, "Cannot read TOC header", 0, tocUnreadable},
      {Test::contains, "Cannot read TOC/PMA", 0, tocUnreadable},
      {Test::matches, "CDB: %x", 1,
       [](P& p, V v, L) {
         p.commandBlock(v.value[0]);
         return LineVerdict{};
       }},
      {Test::startsWith, "cmd finished", 0,
       [](P& p, V, L) {
         // A command counts as completed only if no sense report has filled its entry since its
         // command block cleared it. A negative index means there is no current command.
         if (p.currentOperation_ >= 0) {
           ScsiEntry& entry = p.scsi_[p.currentOperation_];
           if (entry.senseKey == 0 && entry.senseCode == 0 && entry.senseQualifier == 0) ++entry.completed;
         }
         return LineVerdict{};
       }},
      {Test::matches, "Current Secsize: %d", 1,
       [](P& p, V v, L) {
         if (p.medium_ != nullptr) p.medium_->sectorSize = v.value[0];
         return LineVerdict{};
       }},
      {Test::startsWith, "Fixating...", 0,
       [](P& p, V, L) {
         p.fixating_ = true;
         return LineVerdict{};
       }},
      {Test::contains, "Is erasable", 0,
       [](P& p, V, L) {
         if (p.medium_ != nullptr) p.medium_->erasable = true;
         return LineVerdict{};
       }},
      {Test::contains, "Is not erasable", 0,
       [](P& p, V, L) {
         if (p.medium_ != nullptr) p.medium_->erasable = false;
         return LineVerdict{};
       }},
      {Test::contains, "Last chance to quit", 0, [](P& p, V, L) { return p.lastChance(); }},
      {Test::matches, "Manuf. index: %d", 1,
       [](P& p, V v, L) {
         if (p.medium_ != nullptr) p.medium_->manufacturerIndex = v.value[0];
         return LineVerdict{};
       }},
      {Test::contains, "may not fit on current disk", 0,
       [](P& p, V, L) {
         // The overburn setting is read at this moment, so it has to be set before the line
         // arrives.
         p.mayNotFit_ = !p.overburn_;
         return LineVerdict{};
       }},
      {Test::matches, "Mode Sense Data %x %x %x", 3,
       [](P& p, V v, L) {
         // Takes the first nonzero third value and keeps its lowest bit, so 3 gives 1. Once the
         // tray state is known, later lines do not change it here.
         if (p.tray_ == -1 && v.value[2] > 0) p.tray_ = v.value[2] & 1;
         return LineVerdict{};
       }},
      {Test::contains, "Re-load disk and hit <CR>", 0,
       [](P&, V, L) { return LineVerdict{"Hardware error. Try again!"}; }},
      {Test::matches, "Sense Code: %x Qual %x", 2,
       [](P& p, V v, L line) {
         p.senseReport(v, line);
         return LineVerdict{};
       }},
      {Test::matches, "Sense Key: %x", 1,
       [](P& p, V v, L) {
         p.senseKey_ = v.value[0];
         return LineVerdict{};
       }},
      {Test::matches, "Starting to write CD/DVD at speed %d", 1,
       [](P& p, V v, L line) {
         p.startOfWriting(v.value[0], line);
         return LineVerdict{};
       }},
      {Test::matches, "Track %d: audio %d", 2, trackSize},
      {Test::matches, "Track %d: data %d", 2, trackSize},
      {Test::matches, "Track %d: %d of %d MB written (fifo %d", 3,
       [](P& p, V v, L) {
         p.trackProgress(v);
         return LineVerdict{};
       }},
      {Test::contains, "Trying to use high speed medium on low speed writer.", 0,
       [](P&, V, L) { return LineVerdict{"Trying to use high speed medium on low speed writer."}; }},
  };
  return table;
}

CdrecordParser::CdrecordParser(MediumState* medium, Clock& clock)
    : medium_(medium), clock_(clock), created_(clock.now()), writeStart_(created_), expectedEnd_(created_) {}

LineVerdict CdrecordParser::examine(std::string_view line) {
  // Reset first, so that a line no rule fits is not taken for another progress line.
  lastLineKind_ = kOtherLine;
  for (const Rule& rule : rules()) {
    ScannedValues values;
    bool passes = false;
    switch (rule.test) {
      case Test::contains:
        passes = line.find(rule.pattern) != std::string_view::npos;
        break;
      case Test::startsWith:
        passes = line.substr(0, rule.pattern.size()) == rule.pattern;
        break;
      case Test::matches:
        values = scanLine(line, rule.pattern);
        // A partial match is enough once the minimum is reached: track progress has four numbers
        // but needs three, as the fifo figure may be absent.
        passes = values.count >= rule.minValues;
        break;
    }
    if (passes) return rule.act(*this, values, line);
  }
  return {};
}

// Starts the record of a command, with its first byte as the index. A value outside 0 to 255 sets
// the index to -1, and the sense and finish lines that follow are then not booked to any command.
void CdrecordParser::commandBlock(int operation) {
  if (operation < 0 || operation > 255) {
    currentOperation_ = -1;
    return;
  }
  currentOperation_ = operation;
  ScsiEntry& entry = scsi_[operation];
  entry.senseKey = 0;
  entry.senseCode = 0;
  entry.senseQualifier = 0;
  entry.message.clear();
}

// cdrecord prints the sense key line just before this one.
void CdrecordParser::senseReport(const ScannedValues& values, std::string_view line) {
  senseCode_ = values.value[0];
  senseQualifier_ = values.value[1];
  if (currentOperation_ < 0) return;
  // The first failure is kept for firstErrorText, while the last one moves on with each report.
  if (firstFailed_ < 0) firstFailed_ = currentOperation_;
  lastFailed_ = currentOperation_;
  ScsiEntry& entry = scsi_[currentOperation_];
  entry.senseKey = senseKey_;
  entry.senseCode = senseCode_;
  entry.senseQualifier = senseQualifier_;
  size_t open = line.find('(');
  size_t close = line.find(')');
  // The order check keeps the unsigned length from wrapping. From "(medium not present - tray
  // closed)" the 32 characters inside are taken; longer texts are cut at 44.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    entry.message += line.substr(open + 1, std::min(close - open - 1, kExplanationMax));
  }
  // Code 3A means that no medium is present, and its qualifier tells the tray: 1 closed, 2 open.
  // Other qualifiers leave the tray state as it was.
  if (currentOperation_ == kTestUnitReady && senseCode_ == 0x3A) {
    noMediumSeen_ = true;
    if (senseQualifier_ == 1) tray_ = 0;
    if (senseQualifier_ == 2) tray_ = 1;
  }
}

// Printed shortly before cdrecord writes: the last moment to stop a write
// that cannot succeed or that would leave an open disc without room.
LineVerdict CdrecordParser::lastChance() const {
  // Checked first, so a write that does not fit is reported as such even if the disc would also be
  // left short of room.
  if (mayNotFit_) return {"may not fit", true};
  if (medium_ != nullptr && !medium_->singleSession && medium_->blocksRemaining < kMinBlocksForNextSession) {
    return {"restartWithoutMulti", true};
  }
  return {};
}

void CdrecordParser::startOfWriting(int speed, std::string_view line) {
  if (medium_ == nullptr) return;
  // The speed is a divisor below, so a reported 0 is taken as 1.
  medium_->writingSpeed = speed == 0 ? 1 : speed;
  if (line.find("multi session") != std::string_view::npos) {
    medium_->singleSession = false;
  } else if (line.find("single session") != std::string_view::npos) {
    medium_->singleSession = true;
  }
  time_t now = clock_.now();
  writeStart_ = now;
  // Widened so that the difference of two figures read from the tool cannot overflow.
  long long current = medium_->blocksCurrent;
  long long remaining = medium_->blocksRemaining;
  bool firstSession = medium_->blocksCurrent == medium_->blocksTotal;
  long long speedFactor = medium_->writingSpeed;
  long long blocks = current - remaining + (firstSession ? kFirstSessionOverhead : kFurtherSessionOverhead);
  // With 45000 blocks, overhead included, at speed 8: 45000 / 75 gives 600 seconds, divided by 8
  // gives 75, and the fixed 9 make the end 84 seconds from now.
  expectedEnd_ = now + 9 + static_cast<time_t>(blocks / kBlocksPerSecond / speedFactor);
  // Integer division at each step: a first session at speed 8 has base 18, which gives 39 for an
  // erasable medium and 25 otherwise.
  long long base = (firstSession ? 150 : 90) / speedFactor;
  fixationEstimate_ = static_cast<int>(medium_->erasable ? base * 55 / 25 : base * 35 / 25);
}

void CdrecordParser::trackProgress(const ScannedValues& values) {
  lastLineKind_ = kTrackProgress;
  int written = values.value[1];
  // A finished track moves into the finished sum and the current figure drops to 0, so it is not
  // counted twice. After "10 of 10" and then "5 of 20", written() gives 15.
  if (written == values.value[2]) {
    addClamped(finishedMB_, written);
    currentMB_ = 0;
  } else {
    currentMB_ = written;
  }
  fifo_ = values.count >= 4 ? values.value[3] : 100;
}

int CdrecordParser::written() const {
  int sum = finishedMB_;
  addClamped(sum, currentMB_);
  return sum;
}

WriteProgress CdrecordParser::progress() const { return {written(), totalMB_, fifo_}; }

// Code 4 with qualifier 1 is the drive's answer while it is still getting ready. The next command
// block of the same operation clears it, so this reflects the latest answer.
bool CdrecordParser::becomingReady() const {
  const ScsiEntry& entry = scsi_[kTestUnitReady];
  return entry.senseCode == 4 && entry.senseQualifier == 1;
}

// A failed SCSI command takes precedence over the size warning; with neither there is no text.
std::optional<std::string> CdrecordParser::firstErrorText() const {
  if (firstFailed_ < 0) {
    if (mayNotFit_) return std::string("may not fit");
    return std::nullopt;
  }
  return scsi_[firstFailed_].message;
}

}  // namespace tav
