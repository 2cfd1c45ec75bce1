// BurnCheck is the one question the spool store asks the writing engine:
// is a writer burning with its fifo below full? While it is, spool writes
// and removals wait, so that the disk serves the writer first.
// Implemented by the engine's writer table; asked from any thread.
#pragma once

namespace tav {

class BurnCheck {
 public:
  virtual ~BurnCheck() = default;
  virtual bool writerStarving() const = 0;
};

}  // namespace tav
