// JobWorker (the command connection's Server::Worker) runs one share of a job on a thread
// of its own: a job that writes on several writers at once starts one per
// further writer, each with its own queue number (connection number x 100
// + k), and the connection's thread waits until all have set their done
// flag. A worker's error is logged and dropped; the job reports worker 0's.
// The worker deletes itself when it ends (Thread); the Job must outlive it,
// which Job::waitForWorkers makes sure of.
#pragma once

#include <functional>

#include "engine/jobs/job.h"
#include "foundation/thread.h"

namespace tav {

class JobWorker : public Thread {
 public:
  // `work` gets the worker's queue number.
  JobWorker(Job& job, int number, std::function<void(int)> work)
      : job_(job), number_(number), work_(std::move(work)) {}

 protected:
  void run() override;

 private:
  Job& job_;
  int number_;
  std::function<void(int)> work_;
};

}  // namespace tav
