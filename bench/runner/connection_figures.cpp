#include "bench/runner/connection_figures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/runner/bench_daemon.h"
#include "bench/runner/loopback.h"
#include "bench/runner/memory.h"

namespace tav::bench {

namespace {

constexpr int kBurstAnswerMillis = 15000;

void pause(int millis) { std::this_thread::sleep_for(std::chrono::milliseconds(millis)); }

// Connection threads end a little after their clients: the daemon is
// back to its own threads when the count is.
void awaitThreads(pid_t pid, long threads) {
  // Checks every 10 ms, at most 1000 times, so the wait ends after roughly ten seconds even if
  // threads remain, and no error is raised then.
  for (int i = 0; i < 1000 && threadCount(pid) > threads; ++i) pause(10);
  pause(200);
}

// Every client of a figure comes from the loopback address; the figures
// measure what the daemon holds and serves, not the share one peer gets
// (0: no share of the first-request places).
std::vector<std::string> wideLimits(int clients) {
  return {"maxOpenConnections " + std::to_string(clients + 10), "maxOpenSessions " + std::to_string(clients + 10),
          "maxFirstRequestsPerAddress 0"};
}

// A client lands in exactly one of the three counts, so together they add up to the number of
// clients.
struct BurstResult {
  int served = 0;  // a final line came
  int reset = 0;   // refused or reset by the kernel
  int other = 0;   // closed without a final line, or no answer in time
  Seconds took = 0;
};

// `clients` non-blocking connects at once; each then sends "TAVP" and
// waits for its first final line.
BurstResult burst(int port, int clients) {
  struct Client {
    int fd;
    bool sent = false;
    bool done = false;
    std::string line;
  };
  std::vector<Client> all;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BurstResult result;
  Seconds started = now();
  for (int i = 0; i < clients; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    // The buffer starts with a newline so that the search for a newline followed by "OK " or "ERR
    // " also finds a final line that is the very first thing received.
    all.push_back({fd, false, false, "\n"});
    // A non-blocking connect normally reports EINPROGRESS and finishes later; other errors settle
    // the client at once and keep it out of the poll loop.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
      all.back().done = true;
      ++(errno == ECONNREFUSED || errno == ECONNRESET ? result.reset : result.other);
    }
  }
  int open = clients - result.reset - result.other;
  // The time limit covers the whole burst, counted from before the first socket, and is not
  // granted to each client anew.
  while (open > 0 && now() - started < kBurstAnswerMillis / 1000.0) {
    std::vector<pollfd> watched;
    // Finished clients are left out of the poll set, so positions in watched and all drift apart;
    // which leads from one back to the other.
    std::vector<size_t> which;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].done) continue;
      // Writability marks the end of a pending connect, so a client is watched for POLLOUT until
      // its greeting is sent and for POLLIN afterwards.
      watched.push_back({all[i].fd, static_cast<short>(all[i].sent ? POLLIN : POLLOUT), 0});
      which.push_back(i);
    }
    // The 100 ms timeout brings control back to the deadline check when nothing happens.
    if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
    for (size_t k = 0; k < watched.size(); ++k) {
      if (watched[k].revents == 0) continue;
      Client& client = all[which[k]];
      int error = 0;
      bool closed = false;
      if (!client.sent) {
        // A socket becomes writable when its connect fails too; SO_ERROR tells the two outcomes
        // apart.
        socklen_t length = sizeof error;
        ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0 && ::send(client.fd, "TAVP\n", 5, MSG_NOSIGNAL) != 5) error = errno;
        client.sent = error == 0;
      } else {
        char buffer[4096];
        ssize_t n = ::read(client.fd, buffer, sizeof buffer);
        if (n > 0) client.line.append(buffer, static_cast<size_t>(n));
        // EAGAIN and EINTR mean only that there is nothing to read yet, so the client stays in the
        // loop.
        if (n < 0 && errno != EAGAIN && errno != EINTR) error = errno;
        closed = n == 0;
      }
      // The search runs over everything received so far, so a reply split between two reads is
      // still found.
      bool answered = client.line.find("\nOK ") != std::string::npos || client.line.find("\nERR ") != std::string::npos;
      if (!answered && error == 0 && !closed) continue;
      client.done = true;
      --open;
      // An answer is looked at first: a client that got its final line counts as served even if
      // the connection ended in the same pass.
      if (answered)
        ++result.served;
      else if (error == ECONNRESET || error == ECONNREFUSED || error == EPIPE)
        ++result.reset;
      else
        ++result.other;
    }
  }
  result.took = now() - started;
  // Whoever is still open when the time is up counts as other.
  result.other += open;
  for (Client& client : all) ::close(client.fd);
  return result;
}

// The plain alternative: a child that accepts in a loop with the system's
// largest backlog and answers each connection from a thread of its own.
class PlainAcceptLoop {
 public:
  // The socket listens before the fork, so clients may connect as soon as the constructor returns;
  // the kernel queues them until the child accepts.
  PlainAcceptLoop() {
    int listener = listenLoopback(port_);
    child_ = ::fork();
    if (child_ == 0) {
      // The child never leaves this loop, so it runs none of the parent's later code and ends by
      // the destructor's SIGKILL.
      for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread([fd] {
          char buffer[512];
          const char greeting[] = "INFO plain\nOK connected\n";
          if (::write(fd, greeting, sizeof greeting - 1) > 0)
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
          ::close(fd);
        }).detach();
      }
    }
    ::close(listener);
  }
  ~PlainAcceptLoop() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t child_ = -1;
};

}  // namespace

std::vector<Row> idleConnectionFigures(const Options& options) {
  int clients = options.idleClients;
  BenchDaemon daemon(wideLimits(clients));
  long threads = threadCount(daemon.pid());
  // What the first connection sets up once (code paged in, the memory
  // log's room) is not memory a connection keeps.
  ::close(enterDaemon(daemon.port()));
  awaitThreads(daemon.pid(), threads);
  // One reference serves all rounds, so memory left behind by an earlier round shows up in the
  // later ones.
  long firstBefore = statusKiB(daemon.pid());
  Row perClient(std::to_string(clients) + " idle clients, RSS each", "KiB",
                {Goal::kProjectAtMost, 64, "<= 64 KiB per client"});
  Row after("RSS after they leave", "MiB", {Goal::kRatioAtMost, 1.10, "<= 1.10x RSS before"});
  after.note =
      "baseline: the daemon's RSS after one client came and went, before the idle ones; rounds on the same "
      "daemon";
  long peak = -1;
  for (int round = 0; round < options.rounds; ++round) {
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) fds.push_back(enterDaemon(daemon.port()));
    pause(300);
    MemorySampler sampler(daemon.pid());
    pause(500);
    long held = sampler.stop();
    peak = std::max(peak, held);
    // With 8000 KiB before, 18000 KiB held and 500 clients, each client costs 10000 / 500 = 20
    // KiB.
    perClient.addProject(static_cast<double>(held - firstBefore) / clients);
    for (int fd : fds) ::close(fd);
    awaitThreads(daemon.pid(), threads);
    long now = statusKiB(daemon.pid());
    // The row's ratio becomes RSS after over RSS before: 22 MiB against 20 MiB gives 1.10, just
    // within the goal.
    after.add(now / 1024.0, firstBefore / 1024.0);
  }
  perClient.peakRssKiB = after.peakRssKiB = peak;
  perClient.note = "RSS while connected less RSS before the first round, over the clients; " + std::to_string(threads) +
                   " daemon threads without clients";
  return {perClient, after};
}

std::vector<Row> burstFigures(const Options& options) {
  int clients = options.burstClients;
  BenchDaemon daemon(wideLimits(clients));
  PlainAcceptLoop plain;
  long threads = threadCount(daemon.pid());
  Row resets(std::to_string(clients) + " connects at once: not served", "count", {Goal::kProjectAtMost, 0, "none"});
  Row took(std::to_string(clients) + " connects at once: all answered", "s", {Goal::kNone, 0, "(plain accept loop)"});
  int resetByKernel = 0;
  MemorySampler sampler(daemon.pid());
  for (int round = 0; round < options.rounds; ++round) {
    // A burst yields counts and a time for two rows, while pairedRounds carries one number per
    // side, so the alternating order is written out here.
    BurstResult d, p;
    auto daemonRound = [&] {
      d = burst(daemon.port(), clients);
      // The next burst must not meet threads still busy with this one.
      awaitThreads(daemon.pid(), threads);
    };
    auto plainRound = [&] { p = burst(plain.port(), clients); };
    if (round % 2 == 0) {
      plainRound();
      daemonRound();
    } else {
      daemonRound();
      plainRound();
    }
    resets.add(d.reset + d.other, p.reset + p.other, 0);
    resetByKernel += d.reset;
    took.add(d.took, p.took);
  }
  // The ratios were only placeholder zeros, as the counts are often zero themselves. Clearing them
  // prints a dash, and the verdict is unaffected because it looks at the project values.
  resets.ratio.clear();
  resets.peakRssKiB = took.peakRssKiB = sampler.stop();
  resets.note = "reset, or no final line within " + std::to_string(kBurstAnswerMillis / 1000) +
                " s; of them reset by the kernel, all rounds: " + std::to_string(resetByKernel) +
                "; baseline: a plain accept loop with the largest backlog";
  return {resets, took};
}

}  // namespace tav::bench
