/*
 * Measures how fast a daemon stores uploads, in MiB/s, and sets it against plain receivers writing
 * into the same spool directory and against one daemon connection doing all the work. Each
 * transfer function first settles the directory, opens its connections off the clock and returns
 * the seconds taken, which the figures turn into rates. Parallel clients are threads held at a
 * latch until the clock starts. A transfer has to leave the directory empty behind it, because the
 * next one waits for that before it begins. A memory sampler runs beside the rounds and supplies
 * the peak shown in the rows.
 */
#include "bench/runner/upload_figures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/runner/bench_daemon.h"
#include "bench/runner/loopback.h"
#include "bench/runner/memory.h"

namespace tav::bench {

namespace {

constexpr size_t kSmallBuffer = 128 * 1024;  // as much as cp reads at a time
constexpr size_t kLargeBuffer = 1 << 20;

// 1073741824 bytes in 2 seconds give 1024 / 2 = 512 MiB/s.
double mibPerSecond(uint64_t bytes, Seconds took) { return static_cast<double>(bytes) / (1 << 20) / took; }

// Writes and deletes `bytes` in the directory. On this kind of machine (a
// virtual one) a large write that follows a pause runs at a fraction of
// the speed of one that follows another large write, whoever writes: the
// page cache's memory is slow to come back. Every large transfer of the
// single-upload figure is preceded by this, so none of them (not the second
// plain copy of a round, which follows the first) starts warmer than the
// others.
void warmUp(const std::string& dir, uint64_t bytes) {
  std::string path = dir + "/warm-up";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  const std::vector<char>& bytesOut = pattern();
  // The last piece is cut to what is left: with a 1 MiB pattern, 2.5 MiB goes out as 1, 1 and 0.5
  // MiB.
  for (uint64_t done = 0; done < bytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(bytesOut.size(), bytes - done));
    // A short or failed write just ends the warm-up early; the file is still closed and removed,
    // and the measurement goes on.
    if (::write(fd, bytesOut.data(), n) != static_cast<ssize_t>(n)) break;
    done += n;
  }
  ::close(fd);
  ::unlink(path.c_str());
}

// A connection with a temporary session, ready for putFile.
int openUploadSession(int port) {
  int fd = enterDaemon(port);
  // The success reply is compared whole, trailing space included. On any other reply the socket is
  // closed here, since the caller never receives the descriptor.
  if (std::string reply = command(fd, "newSession"); reply != "OK ") {
    ::close(fd);
    throw std::runtime_error("newSession: " + reply);
  }
  return fd;
}

void putFile(int fd, const std::string& name, uint64_t bytes) {
  // The announced size must equal the bytes sent after the line, as in "putFile upload 5242880 644
  // 0" for 5 MiB. The data follows without waiting for a reply; the one reply read comes after the
  // last byte.
  std::string line = "putFile " + name + " " + std::to_string(bytes) + " 644 0\n";
  sendAll(fd, line.data(), line.size());
  sendPattern(fd, bytes);
  if (std::string reply = finalLine(fd); reply != "OK file stored") throw std::runtime_error("putFile: " + reply);
}

// The temporary session goes with the connection.
void leave(int fd) {
  // Waits for the final reply to quit before closing; what the reply says is not looked at.
  command(fd, "quit");
  ::close(fd);
}

// Gives the seconds from releasing the clients until the last one has its answer byte, which the
// receiver sends after taking in the whole file. So the time covers the receiving side and not
// only the sending.
Seconds plainCopy(const std::string& dir, int connections, uint64_t bytesEach, size_t bufferSize, bool warm = false) {
  settle(dir);
  if (warm) warmUp(dir, bytesEach);
  PlainReceiver receiver(dir, connections, bytesEach, bufferSize);
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) fds.push_back(connectLoopback(receiver.port()));
  std::latch start(1);
  std::atomic<bool> failed{false};
  std::vector<std::thread> clients;
  Seconds started = now();
  for (int fd : fds) {
    // The descriptor is captured by value because the loop variable changes; the rest is shared by
    // reference and outlives the threads, which are joined below.
    clients.emplace_back([&, fd] {
      start.wait();
      try {
        sendPattern(fd, bytesEach);
        char answer = 0;
        if (::read(fd, &answer, 1) != 1) failed = true;
      } catch (const std::exception&) {
        // An exception leaving a thread would terminate the program, so it is turned into a flag
        // that is checked after the joins.
        failed = true;
      }
    });
  }
  // Replaces the earlier reading, so that creating the threads is not counted.
  started = now();
  start.count_down();
  for (std::thread& client : clients) client.join();
  Seconds took = now() - started;
  for (int fd : fds) ::close(fd);
  // finish() stands first so that it runs even when a client failed: it waits for the child and
  // removes the files, which the next settle depends on.
  if (!receiver.finish() || failed) throw std::runtime_error("the plain receiver failed");
  return took;
}

// What a client does once its file is stored: stay connected until every
// upload is done, or send quit at once (as real clients do), so that the
// daemon closes and removes its session while the others still upload.
enum class Leaving { kAfterAll, kAtOnce };

Seconds daemonUploads(BenchDaemon& daemon, int connections, uint64_t bytesEach, bool warm = false,
                      Leaving leaving = Leaving::kAfterAll) {
  settle(daemon.spoolDir());
  if (warm) warmUp(daemon.spoolDir(), bytesEach);
  std::vector<int> fds;
  // Sessions are opened one after another before the clock starts, so their setup is not part of
  // the figure.
  for (int i = 0; i < connections; ++i) fds.push_back(openUploadSession(daemon.port()));
  std::latch start(1);
  std::atomic<bool> failed{false};
  std::string failure;
  std::vector<std::thread> clients;
  for (int fd : fds) {
    clients.emplace_back([&, fd] {
      start.wait();
      try {
        // The same name serves every client, as each connection has its own session.
        putFile(fd, "upload", bytesEach);
        // Here the wait for the reply to quit falls inside the measured time; with kAfterAll the
        // quits follow once the clock has stopped.
        if (leaving == Leaving::kAtOnce) command(fd, "quit");
      } catch (const std::exception& e) {
        // Only the first thread to flip the flag writes the string, so it needs no lock; it is
        // read after the joins.
        if (!failed.exchange(true)) failure = e.what();
      }
    });
  }
  Seconds started = now();
  start.count_down();
  for (std::thread& client : clients) client.join();
  Seconds took = now() - started;
  for (int fd : fds) {
    if (leaving == Leaving::kAfterAll) leave(fd);
    else ::close(fd);
  }
  if (failed) throw std::runtime_error(failure + "\n--- the daemon's log:\n" + daemon.output());
  return took;
}

Seconds singleStream(BenchDaemon& daemon, int files, uint64_t bytesEach) {
  settle(daemon.spoolDir());
  int fd = openUploadSession(daemon.port());
  Seconds started = now();
  // All files share one session, hence the numbered names, and each is confirmed as stored before
  // the next is sent.
  for (int i = 0; i < files; ++i) putFile(fd, "file" + std::to_string(i), bytesEach);
  Seconds took = now() - started;
  leave(fd);
  return took;
}

}  // namespace

Row singleUploadFigure(const Options& options) {
  uint64_t mib = options.singleMiB;
  uint64_t bytes = mib << 20;
  // With 1024 MiB the session limit becomes 1040 and the spool limit 3072, leaving room beyond the
  // file itself.
  BenchDaemon daemon({"maxMBytesPerSession " + std::to_string(mib + 16),
                      "maxMBytesInSpoolDir " + std::to_string(2 * mib + 1024), "reservedMBytes 0"});
  Row row("single putFile " + std::to_string(mib) + " MiB", "MiB/s",
          {Goal::kRatioAtLeast, 0.9, ">= 0.9x fastest plain copy"});
  long before = statusKiB(daemon.pid());
  int smallWins = 0;
  MemorySampler sampler(daemon.pid());
  pairedRounds(
      options.bigRounds, row, [&] { return mibPerSecond(bytes, daemonUploads(daemon, 1, bytes, true)); },
      [&] {
        Seconds small = plainCopy(daemon.spoolDir(), 1, bytes, kSmallBuffer, true);
        Seconds large = plainCopy(daemon.spoolDir(), 1, bytes, kLargeBuffer, true);
        // A tie counts for the small buffer.
        if (small <= large) ++smallWins;
        // The shorter time is the higher rate, so the daemon is held against the better plain copy
        // of each round.
        return mibPerSecond(bytes, std::min(small, large));
      });
  row.peakRssKiB = sampler.stop();
  row.note = "each transfer after a warm-up write of the same size; baseline: the faster of 128 KiB and 1 MiB reads per round (128 KiB faster in " +
             std::to_string(smallWins) + " of " + std::to_string(options.bigRounds) + "); daemon RSS " +
             std::to_string(before / 1024) + " MiB before, peak " + std::to_string(row.peakRssKiB / 1024) +
             " MiB during the uploads";
  return row;
}

std::vector<Row> concurrentUploadFigures(const Options& options) {
  int clients = options.uploadClients;
  uint64_t bytesEach = options.uploadMiB << 20;
  uint64_t totalMiB = options.uploadMiB * static_cast<uint64_t>(clients);
  // The session limit covers the total and not one client's share, because the single stream puts
  // all files into one session: 200 clients of 5 MiB give 1000 + 64.
  BenchDaemon daemon({"maxOpenConnections " + std::to_string(clients + 10),
                      "maxOpenSessions " + std::to_string(clients + 10),
                      "maxMBytesPerSession " + std::to_string(totalMiB + 64),
                      "maxMBytesInSpoolDir " + std::to_string(2 * totalMiB + 1024), "reservedMBytes 0"});
  uint64_t totalBytes = bytesEach * static_cast<uint64_t>(clients);
  MemorySampler sampler(daemon.pid());
  // Whatever order a round runs in, the results come back in the order listed: 0 staying, 1
  // leaving, 2 plain, 3 one stream. The indexes below rely on it.
  std::vector<std::vector<double>> rates = rotatedRounds(
      options.rounds,
      {[&] { return mibPerSecond(totalBytes, daemonUploads(daemon, clients, bytesEach)); },
       [&] {
         return mibPerSecond(totalBytes, daemonUploads(daemon, clients, bytesEach, false, Leaving::kAtOnce));
       },
       [&] { return mibPerSecond(totalBytes, plainCopy(daemon.spoolDir(), clients, bytesEach, kSmallBuffer)); },
       [&] { return mibPerSecond(totalBytes, singleStream(daemon, clients, bytesEach)); }});
  long peak = sampler.stop();
  std::string what = std::to_string(clients) + " x " + std::to_string(options.uploadMiB) + " MiB at once";
  const Goal vsPlain{Goal::kRatioAtLeast, 0.8, ">= 0.8x threaded receiver"};
  const Goal vsSingle{Goal::kRatioAtLeast, 3.0, ">= 3x daemon, one stream"};
  std::vector<Row> rows = {Row(what + ", staying, vs plain", "MiB/s", vsPlain),
                           Row(what + ", leaving, vs plain", "MiB/s", vsPlain),
                           Row(what + ", staying, vs 1 stream", "MiB/s", vsSingle),
                           Row(what + ", leaving, vs 1 stream", "MiB/s", vsSingle)};
  rows[0].note = "staying: every client keeps its connection until all uploads are stored";
  rows[1].note = "leaving: every client sends quit as soon as its file is stored, so sessions are closed and "
                 "removed while the others upload";
  rows[2].note = "one stream: one connection storing the same " + std::to_string(clients) + " files one after another";
  // Four measurements per round fill four rows, each ratio taken between values of the same round.
  for (size_t i = 0; i < rates[0].size(); ++i) {
    rows[0].add(rates[0][i], rates[2][i]);
    rows[1].add(rates[1][i], rates[2][i]);
    rows[2].add(rates[0][i], rates[3][i]);
    rows[3].add(rates[1][i], rates[3][i]);
  }
  // One sampler spanned all the alternatives, so the rows share a single peak that cannot be
  // assigned to any one of them.
  for (Row& row : rows) row.peakRssKiB = peak;
  return rows;
}

}  // namespace tav::bench
