/*
 * Keeps one waiting line per writer and lets a job stand in several of them until one writer is
 * its own. addToSuitable enters a number in the queue of each writer that is fast enough for the
 * medium, rank and places tell how far it has come, headWriter settles on one writer and drops the
 * other places, and remove ends the stay. A single mutex guards the queues; writers and queues
 * share their index.
 */
#include "engine/queues/writer_queues.h"

#include <string>

#include "foundation/exception.h"
#include "log/log.h"

namespace tav {

namespace {

// The medium names a job may ask for and the speed field each one takes.
struct MediumSpeed {
  std::string_view name;
  DriveMedium field;
};
// Names must match exactly; a medium that is not listed suits no writer.
constexpr MediumSpeed kMediumSpeeds[] = {
    {"CD", DriveMedium::kCd},         {"CD-R", DriveMedium::kCdR},       {"CD-RW", DriveMedium::kCdRw},
    {"DVD", DriveMedium::kDvd},       {"DVD-R", DriveMedium::kDvdR},     {"DVD-RW", DriveMedium::kDvdRw},
    {"DVD+R", DriveMedium::kDvdPlusR}, {"DVD+RW", DriveMedium::kDvdPlusRw},
};

}  // namespace

WriterQueues::WriterQueues(std::vector<WriterRecord> writers, const WriterTable* table)
    : writers_(std::move(writers)), table_(table) {
  for (size_t i = 0; i < writers_.size(); ++i) queues_.push_back(std::make_unique<Queue>());
  Log& log = Log::instance();
  log.logf(kLogToolOutput, "numOfQueues = %d", queueCount());
  log.logf(kLogError, "CD-writer used: \"%s\"", writers_.empty() ? "" : writers_[0].description.c_str());
}

// The best rank among writers in service. kQueueCapacity means that the number waits for none of
// them.
int WriterQueues::rank(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int best = kQueueCapacity;
  for (size_t i = 0; i < queues_.size(); ++i) {
    int r = queues_[i]->rank(number);
    Log::instance().debugf("WriterQueues", "getRank queue = %d rank = %d", static_cast<int>(i), r);
    if (r < best && inService(static_cast<int>(i))) best = r;
  }
  return best;
}

// Without a table, or for an index outside it, a writer counts as in service. Takes no lock, since
// rank and headWriter call it while holding mutex_.
bool WriterQueues::inService(int writer) const {
  return table_ == nullptr || writer < 0 || writer >= WriterTable::size() || !(*table_)[writer].outOfService.load();
}

// Unlike rank, this includes writers out of service, so a caller can tell a job that is stuck from
// one that is not queued.
std::vector<WriterQueues::Place> WriterQueues::places(int number) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Place> found;
  for (size_t i = 0; i < queues_.size(); ++i) {
    int r = queues_[i]->rank(number);
    if (r < kQueueCapacity) found.push_back(Place{static_cast<int>(i), r});
  }
  return found;
}

void WriterQueues::remove(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& queue : queues_) queue->remove(number);
}

bool WriterQueues::suitable(size_t writer, std::string_view medium, int speed) const {
  for (const MediumSpeed& entry : kMediumSpeeds) {
    if (entry.name == medium) return writers_[writer].speed(entry.field) >= speed;
  }
  return false;
}

int WriterQueues::queueLength(int writer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer < 0 || static_cast<size_t>(writer) >= queues_.size()) return 0;
  return queues_[static_cast<size_t>(writer)]->size();
}

// Speed 0 means any speed but is compared as 1, so a writer whose speed for the medium is 0 does
// not count.
int WriterQueues::suitableCount(std::string_view medium, int speed) const {
  std::string_view name = medium.empty() ? "CD-R" : medium;
  int wanted = speed == 0 ? 1 : speed;
  int count = 0;
  for (size_t i = 0; i < writers_.size(); ++i) {
    count += suitable(i, name, wanted) && inService(static_cast<int>(i)) ? 1 : 0;
  }
  return count;
}

void WriterQueues::addToSuitable(int number, std::string_view medium, int speed) {
  std::string_view name = medium.empty() ? "CD-R" : medium;
  int wanted = speed == 0 ? 1 : speed;
  bool added = false;
  {
    // Held over the whole loop and the rollback, so no other method locking it sees a job in just
    // some of its queues.
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      for (size_t i = 0; i < writers_.size(); ++i) {
        // Service state is not asked here, unlike in suitableCount: a job may line up for a writer
        // that is out of service.
        if (!suitable(i, name, wanted)) continue;
        queues_[i]->add(number);
        added = true;
      }
    } catch (const Exception&) {
      // A full queue: the job joins none, so that no line keeps it.
      for (auto& queue : queues_) queue->remove(number);
      throw;
    }
  }
  if (!added) {
    throw Exception::format("No %dx %.*s writer available!", speed, static_cast<int>(medium.size()), medium.data());
  }
}

int WriterQueues::headWriter(int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  int chosen = -1;
  for (size_t i = 0; i < queues_.size() && chosen < 0; ++i) {
    if (queues_[i]->rank(number) == 0 && inService(static_cast<int>(i))) chosen = static_cast<int>(i);
  }
  // A number that heads no queue keeps its places.
  if (chosen < 0) return -1;
  // Done under the same lock as the choice. A number heading queues 0 and 1 gets writer 0 and
  // leaves queue 1 to the others.
  for (size_t i = 0; i < queues_.size(); ++i) {
    if (static_cast<int>(i) != chosen) queues_[i]->remove(number);
  }
  return chosen;
}

}  // namespace tav
