// ConnectionRegistry is the list of open command connections the limits
// look at: each one's peer address, whether it has sent a whole command
// line yet, and since when it has been open. A connection that has never
// sent one (a silent peer greeted after the first move, a TLS handshake
// that never ends) is "unproven"; a user who is let in beyond a limit
// puts aside the oldest unproven connection that has been open for the
// grace time: its reading side is shut down, so its thread meets the end
// of its input, and it no longer counts.
// Not thread-safe: Services holds it under its connection mutex.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace tav {

struct ConnectionLimits {
  int total = 10;       // maxOpenConnections
  int perAddress = 9;   // connections of one peer address at most
  // How long an unproven connection is left alone before a newcomer may
  // put it aside: a client needs a moment to send its first command.
  std::chrono::milliseconds grace{2000};
};

enum class Admission { kAdmitted, kTooMany, kTooManyFromAddress };

class ConnectionRegistry {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The connection `number` on descriptor `fd` (-1 for none) from
  // `address` ("" or "unknown" when not known: such peers have no
  // per-address limit). The descriptor must stay open until remove(), so
  // that putting the connection aside never meets a descriptor that
  // closed and was given out again.
  void add(int number, int fd, const std::string& address, TimePoint now);
  void remove(int number);
  // The connection sent its first whole command line.
  void prove(int number);
  bool putAside(int number) const;

  // Whether the connection `number` may stay under `limits`. Every open
  // connection counts against the total, this one included; against the
  // share of an address count those admitted before, and this one, so
  // that connections greeted at the same moment do not refuse each other.
  // Puts aside unproven connections to make room: of the newcomer's own
  // address when that is over its share, else of the address holding the
  // most.
  Admission admit(int number, const ConnectionLimits& limits, TimePoint now);

 private:
  struct Entry {
    int fd;
    std::string address;
    TimePoint since;
    bool admitted = false;
    bool proven = false;
    bool putAside = false;
  };

  int counted() const;
  // The admitted connections of the address.
  int admittedFrom(const std::string& address) const;
  // The connection to put aside, or none (entries_.end()).
  std::map<int, Entry>::iterator victim(int newcomer, const std::string* address, const ConnectionLimits& limits,
                                        TimePoint now);

  std::map<int, Entry> entries_;
};

}  // namespace tav
