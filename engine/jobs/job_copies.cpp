/*
 * Hands out the copies of one job to its worker threads and sums up the outcome. A worker takes a
 * copy, then reports it with written or failed; failure turns the counts into one error text. All
 * the counters share one mutex.
 */
#include "engine/jobs/job_copies.h"

#include <algorithm>

#include "foundation/exception.h"

namespace tav {

int jobWorkers(int copies, int maxCopies, int suitableWriters) {
  if (copies < 1 || copies > maxCopies) {
    throw Exception::format("invalid number of copies %d (1 to %d)", copies, maxCopies);
  }
  return std::max(1, std::min({copies, suitableWriters, kMaxJobWorkers}));
}

bool JobCopies::take(bool first) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Using a kept copy lowers both counts. Any other take needs remaining_ above unstarted_: with 3
  // copies and 2 of them kept, just 1 is free.
  if (first && unstarted_ > 0) {
    --unstarted_;
  } else if (remaining_ <= unstarted_) {
    return false;
  }
  --remaining_;
  return true;
}

void JobCopies::giveUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unstarted_ > 0) --unstarted_;
}

int JobCopies::written() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++written_;
}

void JobCopies::failed(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!firstError_) firstError_ = message;
}

std::optional<std::string> JobCopies::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (written_ >= copies_) return std::nullopt;
  // Copies that no worker took (all workers failed first) count as failed.
  std::string first = firstError_.value_or("unknown error");
  if (copies_ == 1) return first;
  return formatText(4096, "%d of %d copies failed: %s", copies_ - written_, copies_, first.c_str());
}

}  // namespace tav
