// History is the in-memory record of finished jobs: a ring of the last 100
// rows with their running numbers, and the success statistics of this run
// and of the history file read at start-up. The job flow adds a row when a
// job ends; the status pages read it. One process-wide object (instance());
// tests make their own. Thread-safe: one mutex guards everything; the job
// flow may hold it (lock()) around writing the history file and adding the
// row, so that file and ring keep the same order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tav {

struct HistoryRow {
  int number = 0;  // running number, from 1
  std::string date;  // YYYYMMDD
  std::string time;  // hh:mm:ss
  std::string user;
  int64_t sizeInKBytes = 0;
  std::string result;
  std::string initiator;
  std::string addressee;
  std::string project;
  std::string contents;
};

struct HistoryFigures {
  int sessionsThisRun = 0;
  int64_t mBytesThisRun = 0;
  int sessionsBefore = 0;
  int64_t mBytesBefore = 0;
  // For monitoring: the KB of this run's good discs, and its failed discs.
  int64_t kBytesThisRun = 0;
  int failedThisRun = 0;
};

class History {
 public:
  static constexpr size_t kCapacity = 100;

  // Reads the "sessions" file of the log directory (a missing file is no
  // error): field 1 date, 2 time, 3 user, 6 size in bytes, 8 result, 9-12
  // the project texts, "_" standing for a blank in fields 8-12; lines whose
  // sixth field is no number are skipped. Its figures become the "before"
  // figures and this run starts from 0.
  void load(const std::string& logDir);

  // Adds a finished job; a result containing "OK" counts as a success.
  // The row's number is given here.
  void add(HistoryRow row);
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // The same while lock() is held.
  void addLocked(HistoryRow row);

  // At most `count` rows, newest first.
  std::vector<HistoryRow> newest(size_t count) const;
  HistoryFigures figures() const;

  static History& instance() {
    static History history;
    return history;
  }

 private:
  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  std::vector<HistoryRow> rows_;  // ring; rows_.size() = stored rows
  size_t overwritten_ = 0;
  int lastNumber_ = 0;
  HistoryFigures figures_;
};

}  // namespace tav
