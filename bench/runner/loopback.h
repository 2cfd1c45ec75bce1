// Loopback plumbing shared by the runner's figures: a client side that
// speaks just enough of the command protocol, the byte pattern every upload
// sends, and the plain receiver the uploads are compared with (a child
// process that accepts connections and writes what each sends into a file
// of its own, with nothing else in between). Used by the runner's threads;
// each connection by one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tav::bench {

using Seconds = double;

// 1 MiB of a pattern that no file system compresses or skips as zeros.
const std::vector<char>& pattern();

// Throws std::runtime_error on failure.
int connectLoopback(int port);
void sendAll(int fd, const char* data, size_t length);
// `total` bytes of the pattern.
void sendPattern(int fd, uint64_t total);
// Reads lines until one starts with "OK " or "ERR " and returns it; throws
// when the connection ends first.
std::string finalLine(int fd);
// Sends the line (a line feed is added) and returns the final reply.
std::string command(int fd, const std::string& line);
// Connects, sends "TAVP" and expects "OK connected".
int enterDaemon(int port);

// A listening socket on a free loopback port with the system's largest
// backlog; throws std::runtime_error.
int listenLoopback(int& port);

// A plain receiver in a child process: accepts `connections` connections
// on a loopback port, each served by a thread of its own that reads
// `bytesEach` bytes with reads of `bufferSize` into a new file in `dir`,
// then answers one byte.
class PlainReceiver {
 public:
  PlainReceiver(const std::string& dir, int connections, uint64_t bytesEach, size_t bufferSize);
  ~PlainReceiver();
  PlainReceiver(const PlainReceiver&) = delete;
  PlainReceiver& operator=(const PlainReceiver&) = delete;

  int port() const { return port_; }
  // Waits for the child; removes the files. False when it failed.
  bool finish();

 private:
  std::string dir_;
  int port_ = 0;
  pid_t child_ = -1;
};

// Seconds since an arbitrary start.
Seconds now();
// Waits until the directory is empty (the daemon removes a temporary
// session when its connection ends), then writes the dirty pages out, so
// that every copy starts on a quiet file system.
void settle(const std::string& dir);

}  // namespace tav::bench
