// Upload throughput of the spool store against the plain limit. Starts a
// daemon on a temporary root (the simulated machine of the end-to-end
// harness), uploads N MiB with one putFile over loopback, and in the same
// run copies the same bytes through a plain loopback socket into a file on
// the same file system with a minimal receiver (read, write, nothing else).
// Prints both throughputs, their ratio and the daemon's peak memory
// (VmHWM), which must not grow with the upload.
//
//   store_bench [--mib N] [--repeat R]      (defaults: 1024 MiB, best of 3)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kSendChunk = 1 << 20;
// As much as cp reads at a time.
constexpr size_t kReceiveBuffer = 128 * 1024;

// The same bytes for both copies: a pattern that no file system compresses
// away or skips as zeros.
std::vector<char> makeChunk() {
  std::vector<char> chunk(kSendChunk);
  uint32_t x = 2463534242u;
  for (char& c : chunk) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return chunk;
}

void sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void sendBytes(int fd, const std::vector<char>& chunk, uint64_t total) {
  for (uint64_t sent = 0; sent < total;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
    sendAll(fd, chunk.data(), n);
    sent += n;
  }
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  return fd;
}

// Reads lines until one starts with "OK " or "ERR "; returns that one.
std::string finalLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0) return line;
    line.clear();
  }
  throw std::runtime_error("the connection ended");
}

double seconds(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The minimal receiver: a child process that accepts one connection and
// writes what it reads into the file, then answers one byte.
double plainCopy(const std::string& path, const std::vector<char>& chunk, uint64_t total) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen");
  pid_t child = ::fork();
  if (child == 0) {
    int connection = ::accept(listener, nullptr, nullptr);
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(kReceiveBuffer);
    uint64_t received = 0;
    while (received < total) {
      ssize_t n = ::read(connection, buffer.data(), buffer.size());
      if (n <= 0 || ::write(out, buffer.data(), static_cast<size_t>(n)) != n) _exit(1);
      received += static_cast<uint64_t>(n);
    }
    ::close(out);
    _exit(::write(connection, "K", 1) == 1 ? 0 : 1);
  }
  ::close(listener);
  int fd = connectLoopback(ntohs(address.sin_port));
  auto start = SteadyClock::now();
  sendBytes(fd, chunk, total);
  char answer = 0;
  if (::read(fd, &answer, 1) != 1) throw std::runtime_error("the plain receiver failed");
  double elapsed = seconds(start);
  ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::unlink(path.c_str());
  return elapsed;
}

double serverUpload(int port, const std::vector<char>& chunk, uint64_t total) {
  int fd = connectLoopback(port);
  sendAll(fd, "TAVP\n", 5);
  std::string greeting = finalLine(fd);
  if (greeting != "OK connected") throw std::runtime_error("greeting: " + greeting);
  sendAll(fd, "newSession\n", 11);
  if (std::string reply = finalLine(fd); reply != "OK ") throw std::runtime_error("newSession: " + reply);
  std::string line = "putFile big " + std::to_string(total) + " 644 0\n";
  auto start = SteadyClock::now();
  sendAll(fd, line.data(), line.size());
  sendBytes(fd, chunk, total);
  std::string reply = finalLine(fd);
  double elapsed = seconds(start);
  if (reply != "OK file stored") throw std::runtime_error("putFile: " + reply);
  // The temporary session goes with the connection.
  sendAll(fd, "quit\n", 5);
  finalLine(fd);
  ::close(fd);
  return elapsed;
}

// The daemon removes the temporary session of a connection when it ends.
bool spoolIsEmpty(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return true;
  bool empty = true;
  while (struct dirent* entry = ::readdir(handle)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  }
  ::closedir(handle);
  return empty;
}

long peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long value = 0;
      status >> value;
      return value;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 1024;
  int repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--mib") mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (option == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    tav::e2e::TestRoot root;
    // The harness knows the daemon is ready by a line of log level 5.
    root.setConfig({"maxMBytesPerSession " + std::to_string(mib + 16),
                    "maxMBytesInSpoolDir " + std::to_string(2 * mib + 1024)});
    tav::e2e::Daemon daemon(root);
    uint64_t total = mib << 20;
    std::vector<char> chunk = makeChunk();
    double plainBest = 1e30;
    double serverBest = 1e30;
    // Each copy starts on a quiet file system: the previous file is gone
    // and its dirty pages are written out.
    auto settle = [&] {
      while (!spoolIsEmpty(root.spoolDir())) ::usleep(10000);
      ::sync();
    };
    for (int run = 0; run < repeat; ++run) {
      settle();
      plainBest = std::min(plainBest, plainCopy(root.spoolDir() + "/plain-copy", chunk, total));
      settle();
      serverBest = std::min(serverBest, serverUpload(daemon.port(), chunk, total));
    }
    double plainRate = static_cast<double>(mib) / plainBest;
    double serverRate = static_cast<double>(mib) / serverBest;
    std::printf("upload size          %llu MiB (best of %d)\n", static_cast<unsigned long long>(mib), repeat);
    std::printf("plain loopback copy  %8.1f MiB/s\n", plainRate);
    std::printf("putFile to TAVserver %8.1f MiB/s\n", serverRate);
    std::printf("ratio                %8.3f\n", serverRate / plainRate);
    std::printf("server peak memory   %8ld KiB (VmHWM)\n", peakKiB(daemon.pid()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_bench: %s\n", e.what());
    return 1;
  }
}
