// A ChildWatch hears of every child that a Process starts and reaps on the
// thread it watches: a job keeps the record of the tools it runs this way.
// ScopedChildWatch installs one for the calling thread for its own
// lifetime, nesting like a stack. The calls come on the watched thread, one
// at a time; a watch must not throw.
#pragma once

#include <sys/types.h>

namespace tav {

class ChildWatch {
 public:
  virtual ~ChildWatch() = default;
  // The child runs (its program may not have been executed yet).
  virtual void childStarted(pid_t pid) = 0;
  // The child has been waited for.
  virtual void childEnded(pid_t pid) = 0;
};

class ScopedChildWatch {
 public:
  explicit ScopedChildWatch(ChildWatch& watch);
  ~ScopedChildWatch();
  ScopedChildWatch(const ScopedChildWatch&) = delete;
  ScopedChildWatch& operator=(const ScopedChildWatch&) = delete;

 private:
  ChildWatch* before_;
};

// The calling thread's watch, or null.
ChildWatch* currentChildWatch();

}  // namespace tav
