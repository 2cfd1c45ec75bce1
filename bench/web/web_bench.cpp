// Static file requests per second of the web side against nginx. Starts a
// daemon on a temporary root (the end-to-end harness) and an nginx with one
// worker process serving the same directory on loopback, then fetches a
// 4 KB and a 1 MB file from each with the same client: HTTP/1.0, one request
// per connection (the server closes every connection), a few clients at
// once, for a fixed time. Prints the rates and their ratio.
//
//   web_bench [--seconds S] [--clients C] [--nginx PATH]   (defaults: 3, 4, nginx on PATH)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// One request on a fresh connection; the answer's length, or -1.
long fetchOnce(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  long total = -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    total = 0;
    static thread_local std::vector<char> buffer(256 * 1024);
    ssize_t n;
    while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) total += n;
  }
  // A reset instead of TIME_WAIT: a few seconds of short connections would
  // otherwise use up the loopback ports.
  linger off{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  ::close(fd);
  return total;
}

double requestsPerSecond(int port, const std::string& path, long minimumBytes, int clients, double seconds) {
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
  auto start = SteadyClock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (SteadyClock::now() < end) {
        if (fetchOnce(port, request) >= minimumBytes) {
          ++done;
        } else {
          ++failed;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (failed > 0) std::fprintf(stderr, "  %ld failed requests on port %d for %s\n", failed.load(), port, path.c_str());
  return static_cast<double>(done) / elapsed;
}

class Nginx {
 public:
  Nginx(const std::string& program, const std::string& dir, const std::string& root, int port) {
    std::string conf = dir + "/nginx.conf";
    std::string text = std::string(::geteuid() == 0 ? "user root root;\n" : "") +
                       "worker_processes 1;\ndaemon off;\nerror_log " + dir + "/error.log;\npid " + dir +
                       "/nginx.pid;\nevents { worker_connections 1024; }\nhttp {\n  access_log " + dir +
                       "/access.log;\n  keepalive_timeout 0;\n  sendfile on;\n  client_body_temp_path " + dir +
                       "/tmp;\n  proxy_temp_path " + dir + "/tmp;\n  fastcgi_temp_path " + dir +
                       "/tmp;\n  uwsgi_temp_path " + dir + "/tmp;\n  scgi_temp_path " + dir +
                       "/tmp;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root +
                       ";\n  }\n}\n";
    tav::e2e::writeFile(conf, text);
    std::vector<std::string> args = {program, "-p", dir, "-c", conf};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + program);
    for (int i = 0; i < 100 && !tav::e2e::portListening(port); ++i) ::usleep(50000);
    if (!tav::e2e::portListening(port)) throw std::runtime_error("nginx did not come up: " + tav::e2e::readFile(dir + "/error.log"));
  }
  ~Nginx() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int clients = 4;
  std::string nginx = "/usr/sbin/nginx";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (option == "--clients") clients = std::atoi(argv[i + 1]);
    else if (option == "--nginx") nginx = argv[i + 1];
  }
  try {
    tav::e2e::TestRoot root;
    tav::e2e::writeFile(root.configDir() + "/password", "bench");
    std::string small(4096, 'a');
    std::string large(1 << 20, 'b');
    tav::e2e::writeFile(root.httpDir() + "/small.txt", small);
    tav::e2e::writeFile(root.httpDir() + "/large.txt", large);
    ::mkdir((root.path() + "/nginx").c_str(), 0755);
    ::mkdir((root.path() + "/nginx/tmp").c_str(), 0755);
    tav::e2e::Daemon daemon(root);
    // The harness starts the daemon talkative; the editor turns it down to
    // the access lines, as a production server runs.
    std::string form = "logLevel=1&password=bench";
    fetchOnce(daemon.port(), "POST /config/options.html HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
                                 "\r\n\r\n" + form);
    int nginxPort = tav::e2e::freeLoopbackPort();
    Nginx server(nginx, root.path() + "/nginx", root.httpDir(), nginxPort);
    std::printf("%d clients, %.1f s each, one request per connection\n", clients, seconds);
    std::printf("%-8s %14s %14s %8s\n", "file", "TAVserver/s", "nginx/s", "ratio");
    const std::pair<const char*, long> files[] = {{"/small.txt", 4096}, {"/large.txt", 1 << 20}};
    for (const auto& [path, size] : files) {
      double ours = requestsPerSecond(daemon.port(), path, size, clients, seconds);
      double theirs = requestsPerSecond(nginxPort, path, size, clients, seconds);
      std::printf("%-8s %14.0f %14.0f %8.2f\n", size == 4096 ? "4 KB" : "1 MB", ours, theirs, ours / theirs);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
