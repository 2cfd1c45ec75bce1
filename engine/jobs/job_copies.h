// JobCopies counts the copies of one burnSession job across its parallel
// workers: which worker takes the next copy, the number of each finished
// copy for its "101" line, and the failures, so that the final reply comes
// after every worker and tells how many copies failed. Shared by the
// job's worker threads; every operation locks.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace tav {

// A connection writes on at most this many writers at the same time.
inline constexpr int kMaxJobWorkers = 10;

// The number of workers of a job: the smallest of the copies, the suitable
// writers and 10, at least 1 (the first worker reports a missing writer).
// Throws "invalid number of copies %d (1 to %d)" for copies outside 1 to
// `maxCopies`: none would write nothing, a negative number for ever.
int jobWorkers(int copies, int maxCopies, int suitableWriters);

class JobCopies {
 public:
  // With `workers`, each worker's first copy is kept for it until it
  // takes it or gives up, so that a fast writer cannot take every copy
  // while the other writers are still being reserved.
  explicit JobCopies(int copies, int workers = 0)
      : copies_(copies), remaining_(copies), unstarted_(std::min(workers, copies)) {}

  // Takes the next copy for a worker (`first`: the worker's first one);
  // false when none is left for it.
  bool take(bool first = false);
  // A worker ends without having taken its first copy: the copy kept for
  // it goes to the others.
  void giveUp();
  // The taken copy is written: its number, counted from 1.
  int written();
  // A worker failed with `message`; the first message is kept.
  void failed(const std::string& message);

  // The final reply's error once every worker has ended: none when every
  // copy was written; the error itself for a job of one copy; otherwise
  // "%d of %d copies failed: " and the first error.
  std::optional<std::string> failure() const;

 private:
  const int copies_;
  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  int remaining_;
  int unstarted_;  // workers whose first copy is kept for them
  int written_ = 0;
  std::optional<std::string> firstError_;
};

}  // namespace tav
