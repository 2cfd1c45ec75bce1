// Turns the lines of a running job (HINT, INFO, numbered and tool lines,
// tagged "Wn" when the job drives several writers) into typed events: the
// place in the queue, the writer reserved, the request for a medium, the
// phase and percentage of each writer, each copy's result and the job's
// final result. Lines it does not know become plain messages or are
// ignored, so newer servers can add lines. Owned by one thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/wire.h"

namespace tav::client {

enum class JobKind { kBurn, kImage, kBlank, kCopy, kRead };

enum class EventType {
  kQueued,     // `count` jobs ahead
  kReserved,   // the writer is held for this job
  kInsert,     // a medium is wanted in `writer`; `text` says which
  kMedium,     // the medium was found and accepted
  kRejected,   // a medium was refused (`code` 901-905 or an eject)
  kPhase,      // `phase` began
  kProgress,   // `percent` of `phase`
  kCopyDone,   // copy number `count` finished; `text` as the server said it
  kMessage,    // an INFO line for the person
  kTool,       // a tool's output line (`phase` holds the tool's name)
  kResult,     // the final reply: `ok` and `text`
  kJob,        // the server numbered the job: `count` is its number
};

struct JobEvent {
  EventType type = EventType::kMessage;
  int writer = 0;            // counted from 1; 0 when the server did not say
  std::string writerName;    // with kReserved/kInsert when the server named it
  std::string phase;         // "image", "writing", "fixating", "verifying", "blanking", "reading", "formatting", "copying"
  double percent = 0;
  int count = 0;
  int code = 0;
  bool ok = false;
  std::string text;
};

// The texts of the phases in the order of a job.
const char* phaseName(const std::string& phase);

class JobFollower {
 public:
  explicit JobFollower(JobKind kind) : kind_(kind) {}

  // The events one line means (often none, sometimes two).
  std::vector<JobEvent> take(const ServerLine& line);

  // Whether some writer is past its wait for a medium: the disc is being
  // made and a cancel would not stop it.
  bool writing() const;
  // Whether the job still waits (queue, reservation or medium).
  bool waiting() const { return !writing(); }

 private:
  std::vector<JobEvent> hint(const ServerLine& line);
  std::vector<JobEvent> info(const ServerLine& line);
  JobEvent phaseEvent(int writer, const std::string& phase);

  JobKind kind_;
  int untagged_ = 0;                      // the writer of untagged lines, once named
  std::map<int, std::string> phases_;     // the current phase per writer
  std::map<int, std::string> names_;      // the writers' descriptions
  std::map<int, int> lastPercent_;        // per writer, to drop repeats
};

}  // namespace tav::client
