// A Job is one writing command of a connection while it runs (blank, and
// with the burn and copy commands the workers that share it): the engine it
// started with, the connection it reports to, and what its workers share.
// Made on the connection's thread for the command's duration; the
// cancelled flag is set by one worker and read by the others.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "engine/jobs/job_client.h"
#include "engine/jobs/job_registry.h"
#include "engine/writer_engine.h"

namespace tav {

class Job {
 public:
  Job(std::shared_ptr<WriterEngine> engine, JobClient& client) : engine_(std::move(engine)), client_(client) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  WriterEngine& engine() const { return *engine_; }
  JobClient& client() const { return client_; }
  // The queue number of the job's k-th worker: connection number x 100 + k.
  int queueNumber(int worker = 0) const { return client_.connectionNumber() * 100 + worker; }

  // A worker saw the client cancel; the others stop waiting too.
  std::atomic<bool> cancelled{false};

  // The job's entry in the daemon's job list; jobs made without one
  // (tests of single steps) have none.
  void setRecord(std::shared_ptr<JobRecord> record) { record_ = std::move(record); }
  JobRecord* record() const { return record_.get(); }
  // The administrator cancelled the job from outside the connection.
  bool cancelledFromOutside() const { return record_ && record_->cancelRequested(); }

  // A job drives at most this many writers at once.
  static constexpr int kMaxWorkers = 10;
  void setDone(int worker) { done_[static_cast<size_t>(worker % kMaxWorkers)] = true; }
  bool done(int worker) const { return done_[static_cast<size_t>(worker % kMaxWorkers)]; }
  // Waits, looking once per second, until workers 1 to count - 1 are done.
  void waitForWorkers(int count) {
    for (int k = 1; k < count && k < kMaxWorkers; ++k) {
      while (!done(k)) engine_->clock().sleepSeconds(1);
    }
  }

 private:
  std::shared_ptr<WriterEngine> engine_;
  JobClient& client_;
  std::shared_ptr<JobRecord> record_;
  std::array<std::atomic<bool>, kMaxWorkers> done_{};
};

}  // namespace tav
