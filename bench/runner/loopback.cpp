/*
 * Moves bytes over TCP on the loopback address, both as a client of the daemon and as the far end
 * of a plain copy. The client calls build on each other: connectLoopback gives the socket, sendAll
 * pushes every byte, and finalLine reads up to the closing reply. PlainReceiver forks a child that
 * stores what it is sent, so that work stays outside the runner's process. The runner's own
 * failures are thrown, while the child reports through its exit status, which finish turns into a
 * bool.
 */
#include "bench/runner/loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tav::bench {

namespace {

// An xorshift generator: the seed must not be zero, since zero would stay zero through every
// shift. The fixed seed gives the same bytes on each run.
std::vector<char> makePattern() {
  std::vector<char> bytes(1 << 20);
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A directory that cannot be opened counts as empty, so settle does not wait for it.
bool emptyDirectory(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return true;
  bool empty = true;
  while (struct dirent* entry = ::readdir(handle)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  }
  ::closedir(handle);
  return empty;
}

// Runs in a thread of the child, where _exit(1) ends the whole child and so fails every connection
// at once. A stream that ends early reads as 0 and counts as a failure.
void receiveOne(int connection, const std::string& path, uint64_t total, size_t bufferSize) {
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buffer(bufferSize);
  uint64_t received = 0;
  while (received < total) {
    ssize_t n = ::read(connection, buffer.data(), std::min<uint64_t>(buffer.size(), total - received));
    if (n <= 0 || ::write(out, buffer.data(), static_cast<size_t>(n)) != n) _exit(1);
    received += static_cast<uint64_t>(n);
  }
  ::close(out);
  // The answer goes out only after the last write, so the sender's clock covers storing the data
  // and not just sending it.
  if (::write(connection, "K", 1) != 1) _exit(1);
  ::close(connection);
}

}  // namespace

const std::vector<char>& pattern() {
  static const std::vector<char> bytes = makePattern();
  return bytes;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may change errno.
    int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  return fd;
}

void sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE and end the runner instead
    // of giving an error here. After a partial send the loop goes on with the rest.
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void sendPattern(int fd, uint64_t total) {
  const std::vector<char>& bytes = pattern();
  for (uint64_t sent = 0; sent < total;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), total - sent));
    sendAll(fd, bytes.data(), n);
    sent += n;
  }
}

std::string finalLine(int fd) {
  std::string line;
  char buffer[512];
  for (;;) {
    // Byte by byte: what follows the final line is not ours to take.
    ssize_t n = ::read(fd, buffer, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the connection ended");
    if (buffer[0] != '\n') {
      line += buffer[0];
      continue;
    }
    // Other lines are dropped. Both prefixes include the blank, so a bare "OK" does not end the
    // wait.
    if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0) return line;
    line.clear();
  }
}

std::string command(int fd, const std::string& line) {
  std::string bytes = line + "\n";
  sendAll(fd, bytes.data(), bytes.size());
  return finalLine(fd);
}

int enterDaemon(int port) {
  int fd = connectLoopback(port);
  sendAll(fd, "TAVP\n", 5);
  std::string greeting = finalLine(fd);
  if (greeting != "OK connected") {
    ::close(fd);
    throw std::runtime_error("greeting: " + greeting);
  }
  return fd;
}

int listenLoopback(int& port) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port = ntohs(address.sin_port);
  return listener;
}

PlainReceiver::PlainReceiver(const std::string& dir, int connections, uint64_t bytesEach, size_t bufferSize)
    : dir_(dir) {
  // Listening before the fork makes the port known to the runner and lets connects queue in the
  // backlog before the child accepts.
  int listener = listenLoopback(port_);
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
      int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) _exit(1);
      std::string path = dir + "/plain-" + std::to_string(i);
      threads.emplace_back(receiveOne, connection, path, bytesEach, bufferSize);
    }
    for (std::thread& thread : threads) thread.join();
    // _exit skips the exit handlers and stdio buffers inherited from the runner, which would
    // otherwise be run or flushed twice.
    _exit(0);
  }
  ::close(listener);
}

PlainReceiver::~PlainReceiver() { finish(); }

// Blocks until the child has served all its connections or failed. A later call, such as the
// destructor's after an explicit one, finds child_ at -1 and returns true whatever the first
// result was.
bool PlainReceiver::finish() {
  if (child_ < 0) return true;
  int status = 0;
  ::waitpid(child_, &status, 0);
  child_ = -1;
  DIR* handle = ::opendir(dir_.c_str());
  std::vector<std::string> names;
  while (handle && (errno = 0, true)) {
    struct dirent* entry = ::readdir(handle);
    if (!entry) break;
    if (std::strncmp(entry->d_name, "plain-", 6) == 0) names.push_back(entry->d_name);
  }
  if (handle) ::closedir(handle);
  // Removed only after the listing is done, so the directory does not change while it is being
  // read.
  for (const std::string& name : names) ::unlink((dir_ + "/" + name).c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Seconds now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void settle(const std::string& dir) {
  // Gives up after 3000 waits of 10 ms, about 30 seconds, and goes on to the sync even if entries
  // remain.
  for (int i = 0; i < 3000 && !emptyDirectory(dir); ++i) ::usleep(10000);
  ::sync();
}

}  // namespace tav::bench
