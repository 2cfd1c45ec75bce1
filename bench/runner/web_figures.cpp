/*
 * Compares the daemon with nginx on static files by running the same client threads against each.
 * webFigures starts both servers over one directory, gives each a Side per file and hands
 * pairedRounds one fetch step per server. That step runs requestsPerSecond, whose threads call
 * fetchOnce until the deadline, and adds CPU time, answer counts and timings to the Side. After
 * the rounds both Sides are turned into text for the row's note.
 */
#include "bench/runner/web_figures.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/runner/bench_daemon.h"
#include "bench/runner/loopback.h"
#include "bench/runner/memory.h"
#include "tests/e2e/harness.h"

extern char** environ;

namespace tav::bench {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Microseconds from the start of the connect to its end, to the first byte
// of the answer and to its end (the server's close).
struct Timings {
  double connected = 0;
  double firstByte = 0;
  double end = 0;
};

// One request on a fresh connection; the answer's length, or -1.
long fetchOnce(int port, const std::string& request, Timings* timings = nullptr) {
  Seconds start = now();
  Timings seen;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long total = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    seen.connected = (now() - start) * 1e6;
    // MSG_NOSIGNAL turns a send to a closed connection into an error; the SIGPIPE it would raise
    // otherwise ends the whole runner by default. A partial send leaves total at -1 and so counts
    // as a failed request.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      total = 0;
      static thread_local std::vector<char> buffer(256 * 1024);
      ssize_t n;
      // A recv error ends the loop just as the server's close does, so a cut answer returns its
      // short length and the caller has to compare that with what it expects.
      while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
        if (total == 0) seen.firstByte = (now() - start) * 1e6;
        total += n;
      }
      seen.end = (now() - start) * 1e6;
    }
  }
  // A reset instead of TIME_WAIT: a few seconds of short connections would
  // otherwise use up the loopback ports.
  linger off{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::close(fd);
  if (timings) *timings = seen;
  return total;
}

struct Rate {
  double perSecond = 0;
  long failed = 0;
  std::vector<Timings> timings;  // of the answered requests
};

Rate requestsPerSecond(int port, const std::string& path, long minimumBytes, int clients, double seconds) {
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  // Sized before the threads start and not resized, so the references they hold stay valid; each
  // thread writes to its own element and needs no lock.
  std::vector<Rate> perClient(static_cast<size_t>(clients));
  Seconds start = now();
  Seconds end = start + seconds;
  std::vector<std::thread> threads;
  for (Rate& mine : perClient) {
    threads.emplace_back([&] {
      while (now() < end) {
        Timings timings;
        // The length includes the headers, so a complete answer is longer than the file itself.
        // For the 4096-byte file, an error page of 150 bytes or a -1 is counted as failed.
        if (fetchOnce(port, request, &timings) >= minimumBytes) {
          mine.timings.push_back(timings);
        } else {
          ++mine.failed;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Rate all;
  for (Rate& mine : perClient) {
    all.failed += mine.failed;
    all.timings.insert(all.timings.end(), mine.timings.begin(), mine.timings.end());
  }
  // Divides by the time really passed, since a request begun before the deadline is still finished
  // after it: 12000 answers in 3.1 s instead of 3 give 3871 per second, not 4000.
  all.perSecond = static_cast<double>(all.timings.size()) / (now() - start);
  return all;
}

// "connect a, first byte b, end c" in microseconds, medians over the requests.
std::string medianTimings(const std::vector<Timings>& timings) {
  std::vector<double> connected, firstByte, end;
  for (const Timings& t : timings) {
    connected.push_back(t.connected);
    firstByte.push_back(t.firstByte);
    end.push_back(t.end);
  }
  auto us = [](const std::vector<double>& values) { return std::to_string(std::lround(median(values))); };
  double sum = 0;
  for (double value : end) sum += value;
  std::sort(end.begin(), end.end());
  // With 200 values the index is 198, the second largest; the division rounds down, so the index
  // stays below the size even for one value.
  std::string tail = end.empty() ? "-" : std::to_string(std::lround(end[end.size() * 99 / 100]));
  return "connect " + us(connected) + ", first byte " + us(firstByte) + ", end " + us(end) + " (mean " +
         std::to_string(std::lround(end.empty() ? 0 : sum / static_cast<double>(end.size()))) + ", 99% " + tail + ") us";
}

// nginx with one worker process on a loopback port, serving `root`, with
// keep-alive off and its files and logs below `dir`.
class Nginx {
 public:
  // Returns once the port is listening, and throws if that takes longer than about 5 s (100 waits
  // of 50 ms).
  Nginx(const std::string& dir, const std::string& root) : port_(e2e::freeLoopbackPort()) {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir((dir + "/tmp").c_str(), 0755);
    std::string conf = dir + "/nginx.conf";
    std::string temp = dir + "/tmp";
    // With "daemon off" the spawned process stays the master, so pid_ is valid for the signal, the
    // wait and the worker lookup. Started as root, nginx would switch its worker to an
    // unprivileged account, which might not be able to read the served directory; the user line
    // keeps it root.
    e2e::writeFile(conf, std::string(::geteuid() == 0 ? "user root root;\n" : "") +
                             "worker_processes 1;\ndaemon off;\nerror_log " + dir + "/error.log;\npid " + dir +
                             "/nginx.pid;\nevents { worker_connections 1024; }\nhttp {\n  access_log " + dir +
                             "/access.log;\n  keepalive_timeout 0;\n  sendfile on;\n  client_body_temp_path " + temp +
                             ";\n  proxy_temp_path " + temp + ";\n  fastcgi_temp_path " + temp +
                             ";\n  uwsgi_temp_path " + temp + ";\n  scgi_temp_path " + temp +
                             ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + root +
                             ";\n  }\n}\n");
    std::vector<std::string> args = {kNginx, "-p", dir, "-c", conf};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error(std::string("cannot start ") + kNginx);
    for (int i = 0; i < 100 && !e2e::portListening(port_); ++i) ::usleep(50000);
    // An exception from a constructor skips the destructor, so the child has to be stopped and
    // reaped here.
    if (!e2e::portListening(port_)) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("nginx did not come up: " + e2e::readFile(dir + "/error.log"));
    }
  }
  ~Nginx() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  // The worker process, which does the serving.
  pid_t worker() const {
    // The kernel lists the children of the master's main thread here; with worker_processes 1 the
    // first entry is the worker. The result stays -1 if no child is listed.
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t pid = -1;
    children >> pid;
    return pid;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// One server's share of a row: where it listens, the process whose CPU
// time is counted, and what its rounds saw.
struct Side {
  int port;
  pid_t pid;
  double cpu = 0;  // seconds, over all rounds
  long requests = 0;
  std::vector<Timings> timings;

  std::string summary() const {
    // Spreads the CPU time over the answered requests: 1.5 s over 10000 of them is 150 us. Without
    // an answer it shows -1 instead of dividing by zero.
    long micros = requests > 0 ? std::lround(cpu * 1e6 / static_cast<double>(requests)) : -1;
    return medianTimings(timings) + "; CPU " + std::to_string(micros) + " us per request";
  }
};

struct ServedFile {
  const char* name;
  const char* path;
  long bytes;
};

constexpr ServedFile kFiles[] = {{"4 KB", "/small.txt", 4096}, {"1 MB", "/large.txt", 1 << 20}};

}  // namespace

std::vector<Row> webFigures(const Options& options) {
  BenchDaemon daemon({});
  e2e::writeFile(daemon.configDir() + "/password", "bench");
  for (const ServedFile& file : kFiles) e2e::writeFile(daemon.httpDir() + file.path, std::string(file.bytes, 'a'));
  // The harness starts the daemon talkative; the editor turns it down to
  // the access lines, as a production server runs.
  std::string form = "logLevel=1&password=bench";
  fetchOnce(daemon.port(), "POST /config/options.html HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
                               "\r\n\r\n" + form);
  Nginx nginx(daemon.rootDir() + "/nginx", daemon.httpDir());
  int clients = options.webClients;
  double seconds = options.webSeconds;
  std::vector<Row> rows;
  for (const ServedFile& file : kFiles) {
    Row row(std::string(file.name) + " file, " + std::to_string(clients) + " clients", "req/s",
            {Goal::kRatioAtLeast, 0.7, ">= 0.7x nginx"});
    long failed = 0;
    Side ours{daemon.port(), daemon.pid(), 0, 0, {}}, theirs{nginx.port(), nginx.worker(), 0, 0, {}};
    // One round against one server. Taking the CPU time before and after leaves out what the
    // process used at start-up and outside its own rounds; failures of both servers go into one
    // count.
    auto fetch = [&](Side& side) {
      double cpuBefore = cpuSeconds(side.pid);
      Rate rate = requestsPerSecond(side.port, file.path, file.bytes, clients, seconds);
      side.cpu += cpuSeconds(side.pid) - cpuBefore;
      side.requests += static_cast<long>(rate.timings.size());
      failed += rate.failed;
      side.timings.insert(side.timings.end(), rate.timings.begin(), rate.timings.end());
      return rate.perSecond;
    };
    MemorySampler sampler(daemon.pid());
    pairedRounds(options.rounds, row, [&] { return fetch(ours); }, [&] { return fetch(theirs); });
    row.peakRssKiB = sampler.stop();
    row.note = "HTTP/1.0, one request per connection, " + std::to_string(seconds).substr(0, 3) +
               " s per side and round; baseline: nginx, one worker, sendfile on, keep-alive off; failed requests: " +
               std::to_string(failed) + "\n    TAVserver: " + ours.summary() + "\n    nginx:     " + theirs.summary();
    rows.push_back(row);
  }
  return rows;
}

}  // namespace tav::bench
