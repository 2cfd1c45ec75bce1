// WriterTable is the process-wide picture of the writers: one WriterState
// per writer, room for 20, entry i belonging to writer i of the writer list.
// The writing engine owns it: the thread that holds a writer writes its
// entry; other threads (the spool store's burning check, the status pages)
// read it without a lock, so the fields they read are atomics.
#pragma once

#include <array>
#include <atomic>

#include "store/burn_check.h"

namespace tav {

inline constexpr int kMaxWriters = 20;

// The writer states, as the status pages number them.
enum WriterStateCode : int {
  kWriterFree = 0,
  kWriterReserved = 1,
  kWriterBlanking = 2,
  kWriterMakingImage = 3,
  kWriterWriting = 4,
  kWriterFixating = 5,
  kWriterVerifying = 6,
  kWriterReading = 7,
};

struct WriterState {
  std::atomic<int> fifo{100};           // cdrecord's fifo fill in percent while writing
  std::atomic<int> state{kWriterFree};  // a WriterStateCode
};

class WriterTable : public BurnCheck {
 public:
  WriterState& operator[](int index) { return entries_[index]; }
  const WriterState& operator[](int index) const { return entries_[index]; }
  static constexpr int size() { return kMaxWriters; }

  // A writer is writing and its fifo has fallen below full.
  bool writerStarving() const override;

  // The table of the daemon; tests make their own.
  static WriterTable& instance() {
    static WriterTable table;
    return table;
  }

 private:
  std::array<WriterState, kMaxWriters> entries_;
};

}  // namespace tav
