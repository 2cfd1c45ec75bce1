/*
 * Keeps the open connections in a map by number and decides whether a newcomer fits the total and
 * its address's share. add() enters a connection as neither admitted nor proven, and admit() must
 * come after it because it takes the address from that entry. While a limit is exceeded, admit()
 * puts aside the connection victim() picks and counts again. An entry put aside stays in the map
 * until remove(), but no longer counts.
 */
#include "protocol/connection_registry.h"

#include <sys/socket.h>

namespace tav {

namespace {

bool hasAddress(const std::string& address) { return !address.empty() && address != "unknown"; }

}  // namespace

// A number still in the map keeps its old entry, because try_emplace changes nothing then.
void ConnectionRegistry::add(int number, int fd, const std::string& address, TimePoint now) {
  entries_.try_emplace(number, Entry{fd, address, now});
}

void ConnectionRegistry::remove(int number) { entries_.erase(number); }

void ConnectionRegistry::prove(int number) {
  auto entry = entries_.find(number);
  if (entry != entries_.end()) entry->second.proven = true;
}

bool ConnectionRegistry::putAside(int number) const {
  auto entry = entries_.find(number);
  return entry != entries_.end() && entry->second.putAside;
}

int ConnectionRegistry::counted() const {
  int count = 0;
  for (const auto& [number, entry] : entries_) count += !entry.putAside;
  return count;
}

int ConnectionRegistry::admittedFrom(const std::string& address) const {
  int count = 0;
  for (const auto& [number, entry] : entries_) count += entry.admitted && !entry.putAside && entry.address == address;
  return count;
}

std::map<int, ConnectionRegistry::Entry>::iterator ConnectionRegistry::victim(int newcomer, const std::string* address,
                                                                              const ConnectionLimits& limits,
                                                                              TimePoint now) {
  auto best = entries_.end();
  int bestHeld = 0;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    const Entry& entry = it->second;
    // An age equal to the grace time already qualifies. Without a descriptor there is nothing to
    // shut down, so such an entry is passed over.
    if (it->first == newcomer || entry.proven || entry.putAside || entry.fd < 0 || now - entry.since < limits.grace)
      continue;
    // Only an admitted one makes room in its address's share.
    if (address && (entry.address != *address || !entry.admitted)) continue;
    // Peers of unknown address weigh 1 each, so together they never look like one busy address.
    int held = hasAddress(entry.address) ? admittedFrom(entry.address) : 1;
    if (best == entries_.end() || held > bestHeld || (held == bestHeld && entry.since < best->second.since)) {
      best = it;
      bestHeld = held;
    }
  }
  return best;
}

Admission ConnectionRegistry::admit(int number, const ConnectionLimits& limits, TimePoint now) {
  auto self = entries_.find(number);
  std::string address = self != entries_.end() ? self->second.address : std::string();
  for (;;) {
    bool overTotal = counted() > limits.total;
    // The 1 is the newcomer, not admitted yet: with a share of 2, one admitted gives 2 and passes,
    // two give 3 and fail.
    bool overAddress = hasAddress(address) && admittedFrom(address) + 1 > limits.perAddress;
    if (!overTotal && !overAddress) {
      if (self != entries_.end()) self->second.admitted = true;
      return Admission::kAdmitted;
    }
    auto aside = victim(number, overAddress ? &address : nullptr, limits, now);
    if (aside == entries_.end()) return overTotal ? Admission::kTooMany : Admission::kTooManyFromAddress;
    // Setting the flag lowers the next count and keeps victim() from picking this entry again, so
    // the loop ends.
    aside->second.putAside = true;
    ::shutdown(aside->second.fd, SHUT_RD);
  }
}

}  // namespace tav
