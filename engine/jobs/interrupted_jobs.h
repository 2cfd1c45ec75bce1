// What start-up does with the discs a killed daemon left unfinished (the
// running-jobs record): each gets its history lines with the result
// "interrupted", and a writer that a tool of such a disc still holds (a
// set-user-id cdrecord keeps running when its daemon dies) is shown as
// reserved by that tool and handed to no job until the tool has ended.
// Called once by start-up, before any connection; the watch of a held
// writer runs on a detached thread of its own.
#pragma once

#include <string>
#include <vector>

#include "engine/jobs/running_jobs.h"

namespace tav {

class Clock;
class MailSender;
class WriterTable;

inline constexpr const char* kInterruptedResult = "interrupted";
// The holder the status lines show for a writer held by an earlier run.
inline constexpr const char* kEarlierRunHolder = "a tool of an earlier run";

struct InterruptedSettings {
  std::string logDir;
  std::string eMailOnError;      // recipient of the error mail, "" for none
  MailSender* mailer = nullptr;  // none: no mail
  int pollMillis = 1000;         // how often a held writer is looked at
};

// The "sessions" and "CDinfos" lines (and the error mail) of each disc,
// timed now; each is logged. Never throws.
void recordInterrupted(const std::vector<InterruptedDisc>& discs, const InterruptedSettings& settings, Clock& clock);

// The writers that tools of the discs still hold, each with those tools.
struct HeldWriter {
  int writer = -1;
  std::vector<RecordedTool> tools;
};
std::vector<HeldWriter> heldWriters(const std::vector<InterruptedDisc>& discs);

// Marks each held writer reserved (by kEarlierRunHolder) and frees it
// once its tools have ended, polling on a detached thread. A writer that
// is not free (or outside the table) is left alone. Logged.
void holdWritersOfEarlierRun(const std::vector<HeldWriter>& held, WriterTable& table, int pollMillis);

// The whole start-up pass on the process-wide record: reads and clears
// it, records the discs, holds the writers their tools still use.
void handleInterruptedJobs(const InterruptedSettings& settings, WriterTable& table, Clock& clock);

}  // namespace tav
