// JobRegistry is the list of the daemon's jobs: every writing command of a
// connection gets a JobRecord with a number that grows over the daemon's
// life and across restarts (the last number is kept in a small file of the
// log directory), its facts, the writers it holds and the time each of its
// phases began. Ended jobs stay for a while (the newest kKeptEnded). The
// job's own threads write its record; the status pages, /status.json and
// /metrics read copies (JobSnapshot) taken under a record's short mutex, so
// a reader never waits for a job, nor a job for a reader.
// One process-wide registry (instance()); tests make their own.
// Lock order: the registry's mutex, then a record's.
#pragma once

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/queues/writer_table.h"

namespace tav {

// Where a job stands. The writer's states give the working phases.
enum class JobPhase {
  kQueued,            // in line for a writer
  kWaitingForMedium,  // holds a writer, waits for an acceptable medium
  kBlanking,
  kMakingImage,
  kWriting,
  kFixating,
  kVerifying,
  kReading,
  kDone,
  kFailed,
};

// The phase's word for the pages, /status.json and /metrics
// ("queued", "waiting for medium", "making image", ..., "done", "failed").
const char* phaseName(JobPhase phase);
// The phase a writer state stands for; none for free.
std::optional<JobPhase> phaseOfWriterState(int state);

// What a job is, as the command gave it.
struct JobFacts {
  std::string kind;      // the command: "burnSession", "burnCopy", "blank", ...
  std::string owner;     // user@peer
  std::string volumeId;  // "" when the job has none
  long long sizeKB = 0;  // of the session, 0 when none
  int copies = 1;
  std::string medium;  // as the job asked ("" for any CD-R)
  bool verify = false;
  int connection = 0;  // the connection's number
};

struct PhaseMark {
  JobPhase phase;
  time_t start;
};

// A copy of one record, as a reader sees it.
struct JobSnapshot {
  int number = 0;
  JobFacts facts;
  time_t start = 0;
  time_t end = 0;  // 0 while it runs
  std::vector<PhaseMark> phases;  // in order; the last one is the phase now
  std::vector<int> writers;       // held now, from 0
  std::vector<int> heldWriters;   // every writer it has held, in order
  std::vector<int> queuedOn;      // writers in whose line it waits, from 0
  int rank = 0;                   // its rank in line while queued
  std::string note;               // why it waits, when it cannot go on
  std::string result;             // of an ended job
  bool cancelRequested = false;

  JobPhase phase() const { return phases.empty() ? JobPhase::kQueued : phases.back().phase; }
  bool ended() const { return end != 0; }
  // Waiting jobs can be cancelled; once a tool works on the medium a job
  // runs to its end.
  bool waiting() const;
};

class JobRecord : public WriterStateListener {
 public:
  JobRecord(int number, JobFacts facts, time_t now);

  int number() const { return number_; }
  const JobFacts& facts() const { return facts_; }

  // The job's threads (any of its workers).
  void enter(JobPhase phase, time_t now);
  void queued(std::vector<int> writers, int rank);
  void setNote(std::string note);
  void holdWriter(int writer);
  void releaseWriter(int writer);
  // The working states of a held writer become the job's phases.
  void writerStateChanged(int state, time_t since) override;

  // A cancel asked for from outside the connection (the web): the job's
  // waits see it as the client's "cancel".
  void requestCancel() { cancel_ = true; }
  bool cancelRequested() const { return cancel_.load(); }

  JobSnapshot snapshot() const;

 private:
  friend class JobRegistry;
  void finish(const std::string& result, bool ok, time_t now);

  const int number_;
  const JobFacts facts_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  time_t start_;
  time_t end_ = 0;
  std::vector<PhaseMark> phases_;
  std::vector<int> writers_;
  std::vector<int> heldWriters_;
  std::vector<int> queuedOn_;
  int rank_ = 0;
  std::string note_;
  std::string result_;
};

// Counters for monitoring: jobs ended, by kind and result.
struct JobCount {
  std::string kind;
  bool ok;
  long count;
};

class JobRegistry {
 public:
  static constexpr size_t kKeptEnded = 100;

  // A job starts: the next number (one more than the last number of the
  // counter file `counterPath`, or of this run when that is higher) is
  // written to that file before the record is made. A file that cannot be
  // read or written costs only the numbers' growth across restarts: the
  // failure is logged, the job goes on. Feeds any record of running jobs.
  std::shared_ptr<JobRecord> start(JobFacts facts, const std::string& counterPath, time_t now);
  // A job ends with its result ("OK ..." or the error); it moves to the
  // ended jobs. Later calls for the same record do nothing.
  void finish(const std::shared_ptr<JobRecord>& record, const std::string& result, bool ok, time_t now);

  // What a cancel from outside did.
  enum class CancelResult { kCancelled, kNoSuchJob, kNotWaiting };
  CancelResult requestCancel(int number);

  // Running jobs, oldest first, then at most `ended` ended ones, newest
  // first.
  std::vector<JobSnapshot> running() const;
  std::vector<JobSnapshot> ended(size_t count) const;
  std::vector<JobCount> counts() const;

  // The last number given (0 before the first job of the run and file).
  int lastNumber() const;

  static JobRegistry& instance() {
    static JobRegistry registry;
    return registry;
  }

 private:
  int nextNumber(const std::string& counterPath);

  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  int last_ = 0;
  std::string counterPath_;  // the file last_ was read from
  std::map<int, std::shared_ptr<JobRecord>> running_;
  std::vector<std::shared_ptr<JobRecord>> ended_;  // oldest first
  std::map<std::pair<std::string, bool>, long> counts_;
};

}  // namespace tav
