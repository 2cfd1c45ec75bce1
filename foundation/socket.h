// TCP sockets of the daemon. A Socket owns an accepted descriptor and two
// readers on it (a reader's buffer exists only once it is read from): the MarkInputStream the protocol selection peeks with, and
// the InputStream the command protocol reads with (bytes buffered by one are
// invisible to the other, so a connection uses one after the first move).
// Closing shuts down the sending side and drains the peer for up to 10
// seconds, so the last reply is not lost to a reset. A write that makes no
// progress for the write time-out (the peer stopped reading) gives the
// connection up: it is shut down in both directions, so the reader meets
// the end of its input as if the peer had gone, and later writes fail at
// once.
// A Socket belongs to one connection thread; its writes may come from the
// job's worker threads, one at a time (the command handler's write lock).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "foundation/input_stream.h"

namespace tav {

// How long a write may wait for the peer to take bytes.
inline constexpr int kWriteTimeoutMillis = 60000;

// The dotted IPv4 address of the descriptor's peer; "unknown" when it
// cannot be told. Safe on any thread.
std::string peerAddress(int fd);

class Socket {
 public:
  explicit Socket(int fd);
  // Client side (tests and tools): throws "Socket: hostinfo == NULL",
  // "Socket: fd < 0" or "Socket: cannot connect".
  Socket(const std::string& host, int port);
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Writes until all bytes are out; returns the count written, less on an
  // error or when the peer took nothing for the write time-out (which
  // gives the connection up, logged at level 1).
  virtual long write(const char* buffer, size_t length);
  void setWriteTimeout(int millis) { writeTimeoutMillis_ = millis; }
  int writeTimeout() const { return writeTimeoutMillis_; }
  // True once a write timed out.
  bool stalled() const { return stalled_; }
  // Dotted IPv4 address of the peer, "unknown" when it cannot be told.
  const std::string& peerName();
  // Throw "setsockopt SO_KEEPALIVE: %s" / "setsockopt SO_LINGER: %s".
  void setKeepAlive(bool on);
  void setLinger(bool on, int seconds);

  int fd() const { return fd_; }
  // Hands the descriptor to another owner (an SSLSocket taking the
  // connection over); this socket then closes nothing.
  int releaseDescriptor();
  // Takes back the descriptor this socket released (an SSLSocket whose
  // handshake failed gives it back).
  void takeBackDescriptor(int fd) { fd_ = fd; }
  MarkInputStream& markStream() { return *markStream_; }
  virtual InputStream& inputStream() { return *inputStream_; }

  // Seconds the close waits for the peer's silence; tests shorten it.
  void setDrainSeconds(int seconds) { drainSeconds_ = seconds; }

 protected:
  void close();
  // Waits up to the write time-out for room to write; false when none came.
  bool waitWritable();
  // A peer that stopped reading: logs it and shuts the connection down.
  void giveUpStalledPeer();

 private:
  int fd_;
  std::unique_ptr<MarkInputStream> markStream_;
  std::unique_ptr<InputStream> inputStream_;
  std::string peerName_ = "unknown";
  bool peerKnown_ = false;
  int drainSeconds_ = 10;
  int writeTimeoutMillis_ = kWriteTimeoutMillis;
  std::atomic<bool> stalled_{false};
};

class Clock;

class ServerSocket {
 public:
  // Creates, binds (600 attempts one second apart, through `clock`) and
  // listens with the system's largest backlog (SOMAXCONN). Throws "socket() failed", "cannot bind
  // socket to port %d" or "listen() failed". Port 0 binds a free port.
  explicit ServerSocket(int port, Clock* clock = nullptr, const char* address = nullptr);
  ~ServerSocket();
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;

  // Throws "accept() failed on port %d".
  std::unique_ptr<Socket> accept();
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int port_;
  int fd_ = -1;
};

}  // namespace tav
