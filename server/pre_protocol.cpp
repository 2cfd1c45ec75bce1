/*
 * Keeps the table of connections still busy with their first request and works out how long each
 * may take. Admission adds an entry under a fresh id and hands out a place that holds the id;
 * through it the connection's thread reports bytes and gives the entry back, while the accept loop
 * asks for the next deadline and shuts down what is due. The table is owned jointly by
 * PreProtocolConnections and the places, so it lasts until the last of them lets go. Expiry only
 * marks an entry: it counts as taken until its place is released.
 */
#include "server/pre_protocol.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/exception.h"

namespace tav {

struct PreProtocolRegistry {
  struct Entry {
    int fd;
    PreProtocolConnections::TimePoint admitted;
    std::string address;  // empty: a peer of its own
    size_t received = 0;  // bytes of the first request so far
    bool expired = false;
  };

  PreProtocolRegistry(int wakeUp, size_t placeLimit, std::chrono::milliseconds full)
      : wakeUpFd(wakeUp), limit(placeLimit), deadline(full) {}
  ~PreProtocolRegistry() { ::close(wakeUpFd); }

  // Expects mutex to be held.
  std::chrono::milliseconds allowedFor(const Entry& entry) const;
  void forget(std::map<unsigned long, Entry>::iterator entry);

  const int wakeUpFd;
  const size_t limit;
  const std::chrono::milliseconds deadline;
  std::mutex mutex;
  // State below is guarded by mutex.
  std::map<unsigned long, Entry> entries;
  // A count that falls to zero is erased, so the map holds no more addresses than there are places
  // taken.
  std::map<std::string, size_t> placesOf;  // by address, for the non-empty ones
  // Counts up without reuse, so the id kept in a place cannot find a later connection's entry.
  unsigned long nextId = 1;
};

std::chrono::milliseconds PreProtocolRegistry::allowedFor(const Entry& entry) const {
  size_t count = entries.size();
  // Up to half the places nobody is cut short: with a limit of 10, five entries still get the full
  // time and the sixth begins the crowding.
  if (entry.address.empty() || count * 2 <= limit) return deadline;
  auto held = placesOf.find(entry.address);
  if (held == placesOf.end() || held->second <= 1) return deadline;
  // The full time at half the places, the floor when none is free.
  long long free = count < limit ? static_cast<long long>(limit - count) : 0;
  // Half, rounded up. With a limit of 10 and six taken, 4 free places give 30000 * 4 / 5 = 24000
  // ms. The minimum of 1 below keeps a limit of 0 from dividing by zero.
  long long half = static_cast<long long>(limit - limit / 2);
  std::chrono::milliseconds scaled(deadline.count() * free / std::max(half, 1LL));
  std::chrono::milliseconds earned(static_cast<long long>(entry.received) * 1000 / kCrowdedBytesPerSecond);
  // The credit comes on top of the floor and the full time caps the sum: with no place free, 2500
  // bytes give 1000 + 2500 = 3500 ms.
  return std::min(deadline, std::max(kCrowdedFirstRequest, scaled) + earned);
}

void PreProtocolRegistry::forget(std::map<unsigned long, Entry>::iterator entry) {
  auto held = placesOf.find(entry->second.address);
  if (held != placesOf.end() && --held->second == 0) placesOf.erase(held);
  entries.erase(entry);
}

PreProtocolPlace::PreProtocolPlace(std::shared_ptr<PreProtocolRegistry> registry, unsigned long id)
    : registry_(std::move(registry)), id_(id) {}

PreProtocolPlace::PreProtocolPlace(PreProtocolPlace&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_), expired_(other.expired_) {}

PreProtocolPlace& PreProtocolPlace::operator=(PreProtocolPlace&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back first; otherwise its entry would stay taken with nobody left
    // to release it.
    release();
    registry_ = std::move(other.registry_);
    id_ = other.id_;
    expired_ = other.expired_;
  }
  return *this;
}

void PreProtocolPlace::release() {
  if (!registry_) return;
  bool wasFull = false;
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    auto entry = registry_->entries.find(id_);
    if (entry != registry_->entries.end()) {
      // Has to be read before forget() makes the table smaller.
      wasFull = registry_->entries.size() >= registry_->limit;
      // Kept in the place because the entry is about to go and expired() must still answer
      // afterwards.
      expired_ = entry->second.expired;
      registry_->forget(entry);
    }
  }
  // Wakes an accept loop that waits for a free place, and only then: on
  // every short connection the wake-up of the main thread cost more than
  // the rest of the accept. A place leaving moves no deadline earlier.
  // An eventfd write of 1 never blocks in practice (the counter would have
  // to reach 2^64 - 1).
  if (wasFull) {
    uint64_t one = 1;
    ssize_t ignored = ::write(registry_->wakeUpFd, &one, sizeof one);
    (void)ignored;
  }
  // Comes last: the write above needs the descriptor, which the registry closes when its last
  // owner lets go.
  registry_.reset();
}

void PreProtocolPlace::received(size_t bytes) {
  if (!registry_) return;
  std::lock_guard<std::mutex> lock(registry_->mutex);
  auto entry = registry_->entries.find(id_);
  if (entry != registry_->entries.end()) entry->second.received += bytes;
}

bool PreProtocolPlace::expired() const {
  if (!registry_) return expired_;
  std::lock_guard<std::mutex> lock(registry_->mutex);
  auto entry = registry_->entries.find(id_);
  return entry != registry_->entries.end() && entry->second.expired;
}

PreProtocolConnections::PreProtocolConnections(size_t limit, std::chrono::milliseconds deadline, Now now)
    : limit_(limit), deadline_(deadline), now_(std::move(now)) {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw Exception("cannot make the wake-up descriptor");
  registry_ = std::make_shared<PreProtocolRegistry>(fd, limit_, deadline_);
}

PreProtocolConnections::~PreProtocolConnections() = default;

bool PreProtocolConnections::full() const { return count() >= limit_; }

size_t PreProtocolConnections::count() const {
  std::lock_guard<std::mutex> lock(registry_->mutex);
  return registry_->entries.size();
}

std::optional<PreProtocolPlace> PreProtocolConnections::admit(int fd, const std::string& address, size_t share) {
  std::lock_guard<std::mutex> lock(registry_->mutex);
  if (!address.empty()) {
    size_t& held = registry_->placesOf[address];
    // A refusal leaves no zero count behind: it needs held >= share > 0, so the address was in the
    // map already.
    if (share > 0 && held >= share) return std::nullopt;
    ++held;
  }
  unsigned long id = registry_->nextId++;
  registry_->entries.emplace(id, PreProtocolRegistry::Entry{fd, now_(), address});
  return PreProtocolPlace(registry_, id);
}

// Without an address nothing is refused, so the optional has a value here.
PreProtocolPlace PreProtocolConnections::admit(int fd) { return *admit(fd, {}, 0); }

ShutDowns PreProtocolConnections::shutDownExpired() {
  TimePoint now = now_();
  ShutDowns shut;
  std::lock_guard<std::mutex> lock(registry_->mutex);
  for (auto& [id, entry] : registry_->entries) {
    if (entry.expired) continue;
    std::chrono::milliseconds allowed = registry_->allowedFor(entry);
    // A deadline reached exactly is due, in step with the 0 that millisToNextDeadline() gives
    // then.
    if (entry.admitted + allowed > now) continue;
    // The descriptor stays open until the place is given back, so this
    // is still the connection's socket.
    ::shutdown(entry.fd, SHUT_RDWR);
    entry.expired = true;
    (allowed < deadline_ ? shut.crowded : shut.late).push_back(entry.address.empty() ? "unknown" : entry.address);
  }
  return shut;
}

int PreProtocolConnections::millisToNextDeadline() const {
  TimePoint now = now_();
  std::lock_guard<std::mutex> lock(registry_->mutex);
  int millis = -1;
  for (const auto& [id, entry] : registry_->entries) {
    if (entry.expired) continue;
    auto deadline = entry.admitted + registry_->allowedFor(entry);
    // Rounded up, so that a wait of this length does not end short of the deadline: 0.4 ms left
    // gives 1, not 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int clamped = static_cast<int>(std::clamp<long long>(left, 0, deadline_.count()));
    if (millis < 0 || clamped < millis) millis = clamped;
  }
  return millis;
}

int PreProtocolConnections::wakeUpFd() const { return registry_->wakeUpFd; }

void PreProtocolConnections::drainWakeUps() {
  uint64_t count;
  // One read resets the counter, however many releases were added to it; as the descriptor is
  // non-blocking, it returns at once when there were none.
  ssize_t ignored = ::read(registry_->wakeUpFd, &count, sizeof count);
  (void)ignored;
}

}  // namespace tav
