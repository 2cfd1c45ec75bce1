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

// Told of every state change of the writer it watches: the job that holds
// the writer keeps the time each of its phases began. Called on the
// holder's thread.
class WriterStateListener {
 public:
  virtual ~WriterStateListener() = default;
  virtual void writerStateChanged(int state, time_t since) = 0;
};

// A writer's state: an atomic WriterStateCode that notes when it last
// changed and tells the listener the holder has set. Assigned only by the
// holder; read by any thread.
class WriterStateCell {
 public:
  WriterStateCell& operator=(int state) {
    time_t now = std::time(nullptr);
    code_ = state;
    since_ = now;
    if (WriterStateListener* listener = listener_.load()) listener->writerStateChanged(state, now);
    return *this;
  }
  operator int() const { return code_.load(); }
  int load() const { return code_.load(); }
  // Takes the writer when it is in the `expected` state; `expected` gets
  // the state found otherwise.
  bool compare_exchange_strong(int& expected, int state) {
    if (!code_.compare_exchange_strong(expected, state)) return false;
    since_ = std::time(nullptr);
    return true;
  }
  // When the state last changed (seconds since the epoch, 0: never).
  time_t since() const { return since_.load(); }
  // The holder sets its listener after taking the writer and clears it
  // before freeing it.
  void listen(WriterStateListener* listener) { listener_ = listener; }

 private:
  std::atomic<int> code_{kWriterFree};
  std::atomic<time_t> since_{0};
  std::atomic<WriterStateListener*> listener_{nullptr};
};

struct WriterState {
  // Figures any thread may read at any time.
  std::atomic<int> fifo{100};           // cdrecord's fifo fill in percent while writing
  WriterStateCell state;                // a WriterStateCode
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
  // The number of the job that holds the writer (0: none).
  std::atomic<int> jobNumber{0};

  // The error policy: discs that failed on this writer one after the
  // other (a good disc starts again from 0), all discs that failed, and
  // whether the writer was taken out of service for too many failures in
  // a row. Written by the holder (and by the administrator's putInService).
  std::atomic<int> failedInARow{0};
  std::atomic<long> failedDiscs{0};
  std::atomic<bool> outOfService{false};
  // The failures in a row that took it out of service.
  std::atomic<int> outOfServiceAfter{0};
  // A disc on this writer failed, not by the user's doing. True when this
  // failure takes the writer out of service: `maxInARow` (0: never)
  // failures in a row.
  bool discFailed(int maxInARow);
  void discWritten() { failedInARow = 0; }
  // Back in service, the failures in a row forgotten.
  void putInService();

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

  // Every writer back in service (a reload gives failing writers a new
  // chance).
  void putAllInService();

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
