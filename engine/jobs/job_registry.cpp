/*
 * Numbers the jobs, records their progress and keeps the newest ended ones. JobRegistry::start
 * gives a record its number and lists it as running; the job's threads then change the record
 * directly, without the registry's mutex. JobRegistry::finish moves it from the running to the
 * ended jobs and counts it. Readers get snapshots, copied under the record's own mutex. Where both
 * mutexes are needed, the registry's is taken first.
 */
#include "engine/jobs/job_registry.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"

namespace tav {

namespace {

struct PhaseWord {
  JobPhase phase;
  const char* name;
};
// Searched by phase, so the order of the entries does not matter, unlike in kWriterPhases. A new
// phase needs an entry here, or phaseName returns an empty word for it.
constexpr std::array kPhaseWords = {
    PhaseWord{JobPhase::kQueued, "queued"},
    PhaseWord{JobPhase::kWaitingForMedium, "waiting for medium"},
    PhaseWord{JobPhase::kBlanking, "blanking"},
    PhaseWord{JobPhase::kMakingImage, "making image"},
    PhaseWord{JobPhase::kWriting, "writing"},
    PhaseWord{JobPhase::kFixating, "fixating"},
    PhaseWord{JobPhase::kVerifying, "verifying"},
    PhaseWord{JobPhase::kReading, "reading"},
    PhaseWord{JobPhase::kDone, "done"},
    PhaseWord{JobPhase::kFailed, "failed"},
};

// Indexed by the writer state.
constexpr std::array kWriterPhases = {
    JobPhase::kQueued,  // free: not the job's phase (see phaseOfWriterState)
    JobPhase::kWaitingForMedium, JobPhase::kBlanking, JobPhase::kMakingImage, JobPhase::kWriting,
    JobPhase::kFixating,         JobPhase::kVerifying, JobPhase::kReading,
};

// The number in the counter file; 0 when it has none.
int storedNumber(const std::string& path) {
  // Text that does not start with a number gives 0 from atoi, and a negative number is raised to
  // 0, so the first job after either gets number 1.
  try {
    return std::max(0, std::atoi(readWholeFile(path).c_str()));
  } catch (const Exception&) {
    return 0;  // no file yet: the first job of this installation
  }
}

}  // namespace

const char* phaseName(JobPhase phase) {
  for (const PhaseWord& word : kPhaseWords) {
    if (word.phase == phase) return word.name;
  }
  return "";
}

std::optional<JobPhase> phaseOfWriterState(int state) {
  // The bounds are checked before the table is indexed. It has 8 entries, so a state of 8 or more
  // has no phase, just as free has none.
  if (state <= kWriterFree || state >= static_cast<int>(kWriterPhases.size())) return std::nullopt;
  return kWriterPhases[static_cast<size_t>(state)];
}

bool JobSnapshot::waiting() const {
  JobPhase now = phase();
  return !ended() && (now == JobPhase::kQueued || now == JobPhase::kWaitingForMedium);
}

// The record starts with a kQueued mark, so the list of phases is not empty from the first
// snapshot on.
JobRecord::JobRecord(int number, JobFacts facts, time_t now)
    : number_(number), facts_(std::move(facts)), start_(now), phases_{PhaseMark{JobPhase::kQueued, now}} {}

void JobRecord::enter(JobPhase phase, time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Marks that come after the end are dropped, so kDone or kFailed stays the last phase. Entering
  // the present phase again keeps its first start time and also leaves the note as it is.
  if (end_ != 0 || (!phases_.empty() && phases_.back().phase == phase)) return;
  phases_.push_back(PhaseMark{phase, now});
  if (phase != JobPhase::kQueued) note_.clear();
}

void JobRecord::queued(std::vector<int> writers, int rank) {
  std::lock_guard<std::mutex> lock(mutex_);
  queuedOn_ = std::move(writers);
  rank_ = rank;
}

void JobRecord::setNote(std::string note) {
  std::lock_guard<std::mutex> lock(mutex_);
  note_ = std::move(note);
}

void JobRecord::holdWriter(int writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The two lists are checked apart: a writer that was released and is held again returns to
  // writers_ but keeps its one place in heldWriters_.
  if (std::find(writers_.begin(), writers_.end(), writer) == writers_.end()) writers_.push_back(writer);
  if (std::find(heldWriters_.begin(), heldWriters_.end(), writer) == heldWriters_.end()) heldWriters_.push_back(writer);
  queuedOn_.clear();
}

void JobRecord::releaseWriter(int writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the present holding ends; heldWriters_ still names the writer for the job's history.
  std::erase(writers_, writer);
}

void JobRecord::writerStateChanged(int state, time_t since) {
  // No lock is taken here because enter takes mutex_, which a thread must not lock twice. A free
  // writer gives no phase and so leaves the job where it was.
  if (std::optional<JobPhase> phase = phaseOfWriterState(state)) enter(*phase, since);
}

void JobRecord::finish(const std::string& result, bool ok, time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A nonzero end_ is what marks the job as ended, for enter and for JobSnapshot::ended, so `now`
  // must not be 0.
  end_ = now;
  result_ = result;
  phases_.push_back(PhaseMark{ok ? JobPhase::kDone : JobPhase::kFailed, now});
  writers_.clear();
  queuedOn_.clear();
  note_.clear();
}

JobSnapshot JobRecord::snapshot() const {
  JobSnapshot copy;
  // The number and the facts are const and the cancel flag is atomic, so these three are read
  // before the lock is taken.
  copy.number = number_;
  copy.facts = facts_;
  copy.cancelRequested = cancel_.load();
  std::lock_guard<std::mutex> lock(mutex_);
  copy.start = start_;
  copy.end = end_;
  copy.phases = phases_;
  copy.writers = writers_;
  copy.heldWriters = heldWriters_;
  copy.queuedOn = queuedOn_;
  copy.rank = rank_;
  copy.note = note_;
  copy.result = result_;
  return copy;
}

int JobRegistry::nextNumber(const std::string& counterPath) {
  // The file is read only when the path changes; after that last_ counts in memory. Taking the
  // larger value keeps numbers from going back: with last_ at 7 and 4 in the new file, the next
  // number is 8.
  if (counterPath != counterPath_) {
    counterPath_ = counterPath;
    last_ = std::max(last_, storedNumber(counterPath));
  }
  int number = ++last_;
  if (counterPath.empty()) return number;
  try {
    atomicWriteFile(counterPath, std::to_string(number) + "\n");
  } catch (const Exception& e) {
    Log::instance().logf(kLogError, "job number %d not kept: %s", number, e.message().c_str());
  }
  return number;
}

std::shared_ptr<JobRecord> JobRegistry::start(JobFacts facts, const std::string& counterPath, time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto record = std::make_shared<JobRecord>(nextNumber(counterPath), std::move(facts), now);
  running_[record->number()] = record;
  // A record of the running jobs that outlives the daemon would note the
  // start here, and the end in finish.
  return record;
}

void JobRegistry::finish(const std::shared_ptr<JobRecord>& record, const std::string& result, bool ok, time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = running_.find(record->number());
  // Comparing the pointer as well as the number turns away a record of another registry that
  // happens to have the same number.
  if (found == running_.end() || found->second != record) return;
  running_.erase(found);
  record->finish(result, ok, now);
  ++counts_[{record->facts().kind, ok}];
  ended_.push_back(record);
  // Jobs are appended as they end, so the front is the one that ended first. One is added per
  // call, so removing one is enough to keep the limit.
  if (ended_.size() > kKeptEnded) ended_.erase(ended_.begin());
}

JobRegistry::CancelResult JobRegistry::requestCancel(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = running_.find(number);
  if (found == running_.end()) return CancelResult::kNoSuchJob;
  // The snapshot locks the record's mutex while the registry's is held, which is the allowed
  // order.
  if (!found->second->snapshot().waiting()) return CancelResult::kNotWaiting;
  found->second->requestCancel();
  return CancelResult::kCancelled;
}

std::vector<JobSnapshot> JobRegistry::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JobSnapshot> jobs;
  for (const auto& [number, record] : running_) jobs.push_back(record->snapshot());
  return jobs;
}

std::vector<JobSnapshot> JobRegistry::ended(size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JobSnapshot> jobs;
  for (auto it = ended_.rbegin(); it != ended_.rend() && jobs.size() < count; ++it) jobs.push_back((*it)->snapshot());
  return jobs;
}

std::vector<JobCount> JobRegistry::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<JobCount> all;
  for (const auto& [key, count] : counts_) all.push_back(JobCount{key.first, key.second, count});
  return all;
}

int JobRegistry::lastNumber() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

}  // namespace tav
