// PreProtocolConnections are the accepted connections that have not chosen
// a protocol yet. Each holds a place from its accept until its first
// request has been read (the "TAVP" line, or an HTTP request line and its
// headers) or the command protocol begins after the first-move wait. The
// places are few, so the accept loop stops accepting while all are taken
// (newcomers wait in the kernel's queue), and each has a deadline from its
// accept, at which the accept loop shuts the connection down: whatever its
// thread was reading then ends as at the end of input.
// One peer address holds at most its share of the places, so that a peer
// that opens connections and never sends a whole request cannot take them
// all. While more than half of the places are taken, the time allowed to
// the connections of an address that holds more than one shrinks with the
// free places, down to a floor when all are taken, plus a credit for the
// bytes the connection has sent (a minimum data rate, as web servers ask
// of a request): a crowd of slow requests turns over within a second or
// two, a client that sends its request at a fair rate is not cut short,
// and a lone connection of an address keeps the full time.
// Made by the accept loop, which admits and expires on the main thread; a
// place is given back by its connection's thread. Thread-safe (one mutex);
// a place may outlive the object that gave it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tav {

struct PreProtocolRegistry;  // pre_protocol.cpp

// One connection's place. Giving it back (release, or destruction) must
// happen before the connection's descriptor is closed: until then the
// accept loop may shut that descriptor down.
class PreProtocolPlace {
 public:
  PreProtocolPlace() = default;  // holds nothing
  ~PreProtocolPlace() { release(); }
  PreProtocolPlace(PreProtocolPlace&& other) noexcept;
  PreProtocolPlace& operator=(PreProtocolPlace&& other) noexcept;
  PreProtocolPlace(const PreProtocolPlace&) = delete;
  PreProtocolPlace& operator=(const PreProtocolPlace&) = delete;

  // Gives the place back; a second call does nothing.
  void release();
  // The connection's thread read `bytes` of the first request; they earn
  // it time while the places are crowded.
  void received(size_t bytes);
  // True when the deadline shut the connection down (also after release).
  bool expired() const;

 private:
  friend class PreProtocolConnections;
  PreProtocolPlace(std::shared_ptr<PreProtocolRegistry> registry, unsigned long id);

  std::shared_ptr<PreProtocolRegistry> registry_;
  unsigned long id_ = 0;
  bool expired_ = false;
};

// The connections a deadline shut down, by the address of each peer: those
// past the full time, and those cut short while the places were crowded.
struct ShutDowns {
  std::vector<std::string> late;
  std::vector<std::string> crowded;
  int total() const { return static_cast<int>(late.size() + crowded.size()); }
};

// The least time a crowded connection is allowed for its first request,
// and the rate its bytes earn more at: a millisecond per byte, so that a
// client sending 1000 bytes a second keeps up with its time.
inline constexpr std::chrono::milliseconds kCrowdedFirstRequest{1000};
inline constexpr int kCrowdedBytesPerSecond = 1000;

class PreProtocolConnections {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  // At most `limit` places; each connection's first request must be read
  // within `deadline` of its admission. Throws "cannot make the wake-up
  // descriptor" when the system refuses an eventfd.
  PreProtocolConnections(size_t limit, std::chrono::milliseconds deadline,
                         Now now = &std::chrono::steady_clock::now);
  ~PreProtocolConnections();
  PreProtocolConnections(const PreProtocolConnections&) = delete;
  PreProtocolConnections& operator=(const PreProtocolConnections&) = delete;

  bool full() const;
  size_t count() const;
  std::chrono::milliseconds deadline() const { return deadline_; }
  // A place for the connection on `fd` from the peer `address`, its
  // deadline counted from now; none when that address holds `share`
  // places already (a share of 0 is no limit). Admitting beyond the limit
  // is allowed (the caller asks full() first).
  std::optional<PreProtocolPlace> admit(int fd, const std::string& address, size_t share);
  // The same for a connection whose peer is nobody else's.
  PreProtocolPlace admit(int fd);
  // Shuts down (both directions) every connection past its deadline that
  // was not shut down before, and says whose they were.
  ShutDowns shutDownExpired();
  // Milliseconds until the next deadline of a connection not yet shut
  // down (0 when one is due), -1 when there is none.
  int millisToNextDeadline() const;
  // Readable when a place was given back while all were taken, since the
  // last drainWakeUps(); the accept loop waits on it in that state.
  int wakeUpFd() const;
  void drainWakeUps();

 private:
  std::shared_ptr<PreProtocolRegistry> registry_;
  const size_t limit_;
  const std::chrono::milliseconds deadline_;
  const Now now_;
};

}  // namespace tav
