// RunningJobs is the record of the discs being written right now, kept in
// the file "runningJobs" beside the history in logDir, so that a daemon
// killed in the middle of a write knows at its next start which discs it
// left unfinished and which of their tools may still hold a writer. Each
// disc in progress is one line (its writer, its history facts, the tools
// it runs); the whole file is rewritten through a temporary file and a
// rename at every change, so a kill at any moment leaves the old or the
// new record. One process-wide object (instance()); tests make their own.
// Thread-safe: one mutex guards the discs and the file.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/child_watch.h"

namespace tav {

inline constexpr const char* kRunningJobsFile = "runningJobs";

// What the "sessions" line of a disc needs, known when its writing job
// begins. The texts are kept as the history line writes them.
struct RunningDiscFacts {
  int writer = -1;           // index in the writer list
  std::string ownerId;
  std::string kind;          // "S", "A", "I", "C", "D" appended for a DVD
  time_t sessionTime = 0;
  time_t jobStart = 0;
  time_t writeStart = 0;     // when its writing began, 0 before
  bool projectInfo = false;  // askForProjectInfo: the four texts follow
  std::string projectFrom, projectTo, projectLabel, projectContents;
};

// A tool a disc ran, known by its pid and its start time (in clock ticks
// after boot, as /proc tells), so that a pid given to another process
// since is not taken for it.
struct RecordedTool {
  pid_t pid = 0;
  unsigned long long startTime = 0;
  bool operator==(const RecordedTool&) const = default;
};

// A disc the record named when the daemon started.
struct InterruptedDisc {
  RunningDiscFacts facts;
  std::vector<RecordedTool> tools;
};

// The start time of a running process, or none when no such process runs
// (a zombie counts as gone).
std::optional<unsigned long long> processStartTime(pid_t pid);
// True when the tool still runs: the pid is alive and started when the
// tool did.
bool toolStillRuns(const RecordedTool& tool);

// The record's text of the discs, one line each, and back; a line that
// cannot be read is skipped.
std::string runningJobsText(const std::vector<InterruptedDisc>& discs);
std::vector<InterruptedDisc> parseRunningJobs(const std::string& text);

class RunningJobs {
 public:
  class Disc;

  // A disc in the record from begin() until the handle is destroyed. While
  // it exists, the tools that the calling thread starts are recorded with
  // it (it watches the thread's children). Belongs to the thread that
  // began it.
  class Handle : public ChildWatch {
   public:
    ~Handle() override;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Records the disc's kind and write start as they stand now.
    void update();

    void childStarted(pid_t pid) override;
    void childEnded(pid_t pid) override;

   private:
    friend class RunningJobs;
    Handle(RunningJobs& jobs, std::list<InterruptedDisc>::iterator disc, const std::atomic<time_t>* writeStart,
           const std::string* kind);
    // Under the record's mutex, on the disc's thread.
    void takeChangesLocked();

    RunningJobs& jobs_;
    std::list<InterruptedDisc>::iterator disc_;
    const std::atomic<time_t>* writeStart_;
    const std::string* kind_;
    ScopedChildWatch watch_;
  };

  // The record in `logDir` (empty: kept in memory only).
  explicit RunningJobs(std::string logDir = {});

  // Where the record lives; the daemon's start-up and every job set it.
  // A record in another directory before is rewritten there.
  void setLogDir(const std::string& logDir);

  // Enters the disc. `writeStart` and `kind` (when given; the writer's
  // write start, the job's kind letters) are read again at every start
  // and end of a tool, on the calling thread, so that the record knows
  // when the writing began and that a DVD was found; they must outlive the
  // handle, which must be destroyed on the calling thread.
  std::unique_ptr<Handle> begin(RunningDiscFacts facts, const std::atomic<time_t>* writeStart = nullptr,
                                const std::string* kind = nullptr);

  // At start-up, before any job: the discs the record names (those a
  // daemon was writing when it ended), after which the record is cleared.
  // A missing or unreadable record names none.
  std::vector<InterruptedDisc> interruptedAtStartUp(const std::string& logDir);

  // The discs in the record now.
  std::vector<InterruptedDisc> discs() const;

  static RunningJobs& instance();

 private:
  // Rewrites the file; a failure is logged once and the record stays in
  // memory (the history is best effort, a job never fails for it).
  void saveLocked();
  void end(std::list<InterruptedDisc>::iterator disc);

  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  std::string logDir_;
  std::list<InterruptedDisc> discs_;
  bool failureLogged_ = false;
};

}  // namespace tav
