// CdrecordWatch turns the lines of a cdrecord writing run, after the
// cdrecord line rules have read them, into what the client and the writer
// table see: the "CDRECORD" lines, the capacity and track progress hints,
// fixation with its progress made from quiet seconds (fixation prints
// nothing for minutes), the SCSI repair after a run of lost-device lines,
// and the end of the run. wodim prints "Fixating..." even after a write
// error, so only the exit result decides success.
// Belongs to the thread that runs the writing; its sink is called there.
#pragma once

#include <string_view>

#include "process/cdrecord_parser.h"
#include "process/medium_state.h"

namespace tav {

// Implemented by the job (the connection and the writer's table entry),
// faked in tests.
class CdrecordWatchSink {
 public:
  virtual ~CdrecordWatchSink() = default;
  // Kind "CDRECORD" with the tool's line, or "HINT" with a text.
  virtual void notify(std::string_view kind, std::string_view text) = 0;
  virtual void percentage(int percent) = 0;
  virtual void fifo(int percent) = 0;
  // Fixation has begun (the writer's state becomes fixating).
  virtual void fixating() = 0;
  // The SCSI device access is lost: run the privileged helper with
  // "-scsi" to its end.
  virtual void repairScsi() = 0;
};

class CdrecordWatch {
 public:
  static constexpr int kMaxQuietFixationSeconds = 600;

  // `parser` and `medium` are those of the run's Cdrecord; both must
  // outlive the watch.
  CdrecordWatch(CdrecordWatchSink& sink, const CdrecordParser& parser, const MediumState& medium)
      : sink_(sink), parser_(parser), medium_(medium) {}

  // One line the Cdrecord has read. Returns false when the run is to count
  // as finished: from the twelfth lost-device line on the tool is stuck and
  // the caller ends it before collecting its result.
  bool line(std::string_view text);

  // How long the caller waits for the next line: one second while
  // fixating below 100 %, else an hour.
  int waitSeconds() const;
  // The wait passed without a line. While fixating below 100 % a quiet
  // second raises the percentage; throws "cdrecord timeout" otherwise and
  // after more than 600 quiet seconds in a row.
  void quiet();

  // The run has ended with `result`: throws the first SCSI error text (or
  // "may not fit"), else "unknown cdrecord error", unless it is 0; a disc
  // closed by the run gives "HINT" "CD was closed".
  void finish(int result);

  bool fixatingNow() const { return fixating_; }
  int percent() const { return percentage_; }

 private:
  void setPercentage(int percent);
  void blockFigures();
  void trackProgress();
  void fixationDone();

  CdrecordWatchSink& sink_;
  const CdrecordParser& parser_;
  const MediumState& medium_;
  bool fixating_ = false;
  int percentage_ = 0;
  int quietSeconds_ = 0;
  int quietInARow_ = 0;
  int lostDeviceLines_ = 0;
};

}  // namespace tav
