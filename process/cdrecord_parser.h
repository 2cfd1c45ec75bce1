// CdrecordParser applies the cdrecord line rules to one output line at a
// time: medium figures into a MediumState, track progress and fifo, the SCSI
// sense reports per operation code, and the lines that end a run. It does no
// I/O, so it runs the same under a child (Cdrecord), a transcript or a
// fuzzer. One thread; the MediumState it is given is written on that thread.
#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/medium_state.h"
#include "process/process_scan.h"
#include "foundation/clock.h"

namespace tav {

// What a line asks of the run: nothing, or that it ends with the message
// (after the tool has been stopped when `terminateTool` is set).
struct LineVerdict {
  std::string error;
  bool terminateTool = false;

  explicit operator bool() const { return !error.empty(); }
};

// The last report about one SCSI operation code.
struct ScsiEntry {
  int senseKey = -1;
  int senseCode = 0;
  int senseQualifier = 0;
  std::string message;  // explanations of the sense codes, appended
  int completed = 0;    // commands of this code that finished without sense
};

class CdrecordParser {
 public:
  enum LineKind { kOtherLine = 0, kBlockFigures = 1, kTrackProgress = 2 };
  static constexpr int kTestUnitReady = 0;
  // A multi-session write that leaves fewer blocks than a further session
  // needs is restarted as a closing one.
  static constexpr int kMinBlocksForNextSession = 11250;
  // Blocks the lead-in and lead-out of a session take: a first session
  // needs more than a further one.
  static constexpr int kFirstSessionOverhead = 11250;
  static constexpr int kFurtherSessionOverhead = 6750;

  // `medium` may be null: then no medium figures are kept and the writing
  // rules that need them are skipped.
  CdrecordParser(MediumState* medium, Clock& clock);

  // Examines one line (without its end). Never throws.
  LineVerdict examine(std::string_view line);

  // With overburning allowed, "may not fit" warnings are ignored.
  void setOverburn(bool on) { overburn_ = on; }

  LineKind lastLineKind() const { return lastLineKind_; }
  // Written over the whole disc: finished tracks + the current one; total:
  // the sum of the announced track sizes; fifo of the last progress line.
  WriteProgress progress() const;
  int fifo() const { return fifo_; }

  // None when nothing failed and the data fits; "may not fit"; or the
  // explanation of the first failed operation (possibly empty).
  std::optional<std::string> firstErrorText() const;

  // TEST UNIT READY (operation 0) as the medium probes ask about it.
  bool testUnitReadyCompleted() const { return scsi_[kTestUnitReady].completed > 0; }
  bool becomingReady() const;
  bool mediumNotPresent() const { return scsi_[kTestUnitReady].senseCode == 0x3A; }
  bool trayClosed() const { return tray_ == 0; }
  bool noMediumWithTrayOpen() const { return noMediumSeen_ && tray_ == 1; }

  const ScsiEntry& scsiEntry(int operation) const { return scsi_.at(operation); }
  int currentOperation() const { return currentOperation_; }
  int firstFailedOperation() const { return firstFailed_; }
  int lastFailedOperation() const { return lastFailed_; }
  int tray() const { return tray_; }  // -1 unknown, 0 closed, 1 open
  bool noMediumSeen() const { return noMediumSeen_; }
  bool tocUnreadable() const { return tocUnreadable_; }
  bool sessionOffsetUnreadable() const { return sessionOffsetUnreadable_; }
  bool fixating() const { return fixating_; }
  bool mayNotFit() const { return mayNotFit_; }

  time_t created() const { return created_; }
  time_t writeStart() const { return writeStart_; }
  time_t expectedEnd() const { return expectedEnd_; }
  int fixationEstimate() const { return fixationEstimate_; }  // seconds


 private:
  struct Rule;  // see cdrecord_parser.cpp
  static const std::vector<Rule>& rules();
  LineVerdict lastChance() const;
  void senseReport(const ScannedValues& values, std::string_view line);
  void startOfWriting(int speed, std::string_view line);
  void trackProgress(const ScannedValues& values);
  void commandBlock(int operation);
  int written() const;

  MediumState* medium_;
  Clock& clock_;

  std::array<ScsiEntry, 256> scsi_;
  int currentOperation_ = -1;
  int firstFailed_ = -1;
  int lastFailed_ = -1;
  int senseKey_ = 0;
  int senseCode_ = 0;
  int senseQualifier_ = 0;

  bool tocUnreadable_ = false;
  bool sessionOffsetUnreadable_ = false;
  bool fixating_ = false;
  bool mayNotFit_ = false;
  bool noMediumSeen_ = false;
  bool overburn_ = false;
  int tray_ = -1;
  LineKind lastLineKind_ = kOtherLine;

  int fifo_ = 0;
  int finishedMB_ = 0;
  int currentMB_ = 0;
  int totalMB_ = 0;
  time_t created_;
  time_t writeStart_;
  time_t expectedEnd_;
  int fixationEstimate_ = 150;
};

}  // namespace tav
