// WriterTable is the process-wide picture of the writers: one WriterState
// per writer, room for 20, entry i belonging to writer i of the writer list.
// The writing engine owns it. A writer belongs to the thread that reserved
// it while its state is not free; only that thread writes the entry. Other
// threads (the spool store's burning check, the status pages, the writer
// status lines of waiting connections) read it without waiting: the figures
// are atomics, and the texts and the medium record are handed out as copies
// taken under the entry's own mutex.
#pragma once

#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "process/medium_state.h"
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
  // Figures any thread may read at any time.
  std::atomic<int> fifo{100};           // cdrecord's fifo fill in percent while writing
  std::atomic<int> state{kWriterFree};  // a WriterStateCode
  std::atomic<int> percentage{0};       // progress of the current step, 0-100
  std::atomic<time_t> reservationEnd{0};  // when the wait for a medium gives up
  std::atomic<bool> burnFree{true};     // the drive announced buffer-underrun protection
  std::atomic<int> scheduledExtents{0};  // announced by mkisofs
  std::atomic<int> imageSizeKB{0};      // the image made for this writer
  std::atomic<time_t> writeStart{0};    // when the last writing run began
  // The holder: its thread and its connection's number (0: none). They stay
  // after the writer is freed, but a free writer belongs to no one.
  std::atomic<std::thread::id> reservingThread{};
  std::atomic<int> reservingConnection{0};

  // The figures of the inserted medium. Only the holder uses this record,
  // and only while it holds the writer; it publishes a copy (publishMedium)
  // for the other threads after each tool run.
  MediumState medium;

  void publishMedium();
  MediumState mediumSnapshot() const;
  // "user@peer" of the holding connection, for the status lines.
  void setHolderName(std::string name);
  std::string holderName() const;
  // The preparer id of the medium's last session.
  void setMediumPreparerId(std::string id);
  std::string mediumPreparerId() const;

  // The command slot: a client line for this writer that another
  // connection read ("W<n> ..."), taken by the holder when it next looks
  // for client input. put replaces what the slot held.
  void putCommand(std::string line);
  std::optional<std::string> takeCommand();

 private:
  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  MediumState published_;
  std::string holderName_;
  std::string preparerId_;
  std::optional<std::string> command_;
};

class WriterTable : public BurnCheck {
 public:
  WriterState& operator[](int index) { return entries_[static_cast<size_t>(index)]; }
  const WriterState& operator[](int index) const { return entries_[static_cast<size_t>(index)]; }
  static constexpr int size() { return kMaxWriters; }

  // A writer is writing and its fifo has fallen below full.
  bool writerStarving() const override;

  // The writer the thread holds: the entry whose reserving thread it is and
  // whose state is not free. None when it holds none.
  std::optional<int> heldBy(std::thread::id thread) const;

  // The command slot of writer `index`; an index outside the table is
  // ignored (put) or gives none (take).
  void putCommand(int index, std::string line);
  std::optional<std::string> takeCommand(int index);

  // The table of the daemon; tests make their own.
  static WriterTable& instance() {
    static WriterTable table;
    return table;
  }

 private:
  std::array<WriterState, kMaxWriters> entries_;
};

}  // namespace tav
