/*
 * Implements the table operations that need more than one atomic access: copying texts and the
 * medium record under an entry's mutex, counting failed discs, and searching all entries. The
 * holder changes its medium record without the lock, and other threads see the copy it published
 * last.
 */
#include "engine/queues/writer_table.h"

namespace tav {

// Must run on the holder's thread, since the lock covers the copy but not the holder's own changes
// to medium.
void WriterState::publishMedium() {
  std::lock_guard<std::mutex> lock(mutex_);
  published_ = medium;
}

MediumState WriterState::mediumSnapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

void WriterState::setHolderName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  holderName_ = std::move(name);
}

std::string WriterState::holderName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holderName_;
}

void WriterState::setMediumPreparerId(std::string id) {
  std::lock_guard<std::mutex> lock(mutex_);
  preparerId_ = std::move(id);
}

std::string WriterState::mediumPreparerId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preparerId_;
}

void WriterState::putCommand(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_ = std::move(line);
}

std::optional<std::string> WriterState::takeCommand() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> line = std::move(command_);
  // A moved-from optional still counts as filled, so without the reset the next take would return
  // a leftover line.
  command_.reset();
  return line;
}

// With maxInARow 3, the first two failures return false and the third returns true; a fourth is
// still counted but returns false, as the writer is already out.
bool WriterState::discFailed(int maxInARow) {
  ++failedDiscs;
  int inARow = ++failedInARow;
  if (maxInARow <= 0 || inARow < maxInARow || outOfService.load()) return false;
  // Stored before the flag, so a thread that sees the flag also finds the count.
  outOfServiceAfter = inARow;
  outOfService = true;
  return true;
}

void WriterState::putInService() {
  failedInARow = 0;
  outOfServiceAfter = 0;
  outOfService = false;
}

void WriterTable::putAllInService() {
  for (WriterState& entry : entries_) entry.putInService();
}

bool WriterTable::writerStarving() const {
  for (const WriterState& entry : entries_) {
    if (entry.state.load() == kWriterWriting && entry.fifo.load() <= 99) return true;
  }
  return false;
}

// A freed entry still names its last thread, hence the test of the state.
std::optional<int> WriterTable::heldBy(std::thread::id thread) const {
  for (int i = 0; i < kMaxWriters; ++i) {
    const WriterState& entry = entries_[static_cast<size_t>(i)];
    if (entry.state.load() != kWriterFree && entry.reservingThread.load() == thread) return i;
  }
  return std::nullopt;
}

void WriterTable::putCommand(int index, std::string line) {
  // The entry access does not check its index, so the range is tested first.
  if (index < 0 || index >= kMaxWriters) return;
  (*this)[index].putCommand(std::move(line));
}

std::optional<std::string> WriterTable::takeCommand(int index) {
  if (index < 0 || index >= kMaxWriters) return std::nullopt;
  return (*this)[index].takeCommand();
}

}  // namespace tav
