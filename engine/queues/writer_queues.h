// WriterQueues are the waiting lines of the writers: one Queue per writer
// of the writer list. A job joins the queue of every writer that can write
// its medium at its speed (addToSuitable), waits until it heads one of them
// (waitForService with rank 0), and keeps only that one (headWriter).
// Rebuilt with every reload (no connection is open then) and shared by the
// connections through a shared pointer. Thread-safe: the outer mutex is
// taken before a queue's own (lock order: WriterQueues, then Queue).
// A writer out of service (the writer table says so) keeps its queue, but
// no job heads it: its jobs count only their places on the other writers,
// and wait while none is left.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "config/writer_record.h"
#include "engine/queues/writer_table.h"
#include "queue/queue.h"

namespace tav {

class WriterQueues : public Queue {
 public:
  // One queue per writer; logs "numOfQueues = " at level 5 and the first
  // writer's description at level 1.
  // `table` tells which writers are out of service (none without it).
  explicit WriterQueues(std::vector<WriterRecord> writers, const WriterTable* table = nullptr);

  // The smallest rank of the number over the queues of the writers in
  // service (kQueueCapacity when it is in none of them).
  int rank(int number) const override;
  // Removes the number from every writer queue.
  void remove(int number) override;

  // Adds the number to the queue of every writer that writes `medium`
  // ("CD-R" when empty) at `speed` (1 when 0) or faster. Throws "No %dx %s
  // writer available!" with the speed and medium as given when none does,
  // and "too many users at the same time" for a full queue.
  void addToSuitable(int number, std::string_view medium, int speed);
  // The first writer (in index order) whose queue the number heads; the
  // number leaves every other queue. -1 when it heads none (it then keeps
  // every place).
  int headWriter(int number);

  // Writers in service that can take the job, by the rule of
  // addToSuitable.
  int suitableCount(std::string_view medium, int speed) const;
  // The writers in whose queue the number waits, and its rank in each.
  struct Place {
    int writer;
    int rank;
  };
  std::vector<Place> places(int number) const;
  bool inService(int writer) const;
  int queueCount() const { return static_cast<int>(queues_.size()); }
  // How many jobs wait in writer `writer`'s queue (0 outside the table).
  int queueLength(int writer) const;
  const std::vector<WriterRecord>& writers() const { return writers_; }

 private:
  bool suitable(size_t writer, std::string_view medium, int speed) const;

  const std::vector<WriterRecord> writers_;
  const WriterTable* table_;
  mutable std::mutex mutex_;
  // The queues are guarded by mutex_ (and each by its own).
  std::vector<std::unique_ptr<Queue>> queues_;
};

}  // namespace tav
