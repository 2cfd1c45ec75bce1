// The daemon's accept loop: it waits for a connection, for a signal event
// and for a free pre-protocol place at once, shuts down connections whose
// first request is late, and starts one TAVserver thread per accepted
// connection. A connection beyond its peer address's share of the
// pre-protocol places (`maxFirstRequestsPerAddress`) is closed at once.
// It never stops for want of descriptors: a spare one is kept
// and given up to accept and close a newcomer at once when the process has
// no other left.
// Runs on the main thread only, from the end of start-up until SIGTERM.
#pragma once

#include <chrono>
#include <cstddef>

#include "foundation/socket.h"
#include "server/tavserver.h"

namespace tav {

class ServerSocket;
class ServiceNotifier;
class Services;

// How long a connection may take over its first request, from its accept.
inline constexpr int kFirstRequestMillis = 30000;
// Connections that have not chosen a protocol yet, at most.
inline constexpr size_t kPreProtocolLimit = 256;

// Places one peer address may hold when the configuration says nothing.
inline constexpr int kFirstRequestsPerAddress = 16;

struct AcceptSettings {
  int firstMoveMillis = kFirstMoveMillis;
  std::chrono::milliseconds firstRequest{kFirstRequestMillis};
  size_t preProtocolLimit = kPreProtocolLimit;
  // Told about reloads and kept up to date with the status; none: nobody
  // supervises the daemon.
  ServiceNotifier* notifier = nullptr;
  // The write time-out of every connection's socket.
  int writeTimeoutMillis = kWriteTimeoutMillis;
};

// Returns at SIGTERM; SIGHUP, SIGUSR1 (the configuration reload, as the
// editor asks for it: at once, or when the last command connection closes)
// and SIGPIPE are handled on the way.
// Throws "poll() failed" when waiting itself fails, and what the
// pre-protocol places throw when they cannot be made.
void runAcceptLoop(ServerSocket& listener, Services& services, const AcceptSettings& settings);

}  // namespace tav
