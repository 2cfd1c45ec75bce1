#include "bench/runner/image_figures.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/runner/loopback.h"
#include "bench/runner/memory.h"
#include "foundation/exception.h"
#include "tests/e2e/harness.h"

extern char** environ;

namespace tav::bench {

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr int kFiles = 64;

// The tree below `dir`: kFiles files making up `mib` MiB, bytes that do
// not repeat within a sector.
void makeTree(const std::string& dir, uint64_t mib) {
  test::makeDirectories(dir);
  std::string block(1 << 20, '\0');
  // The byte is taken from bits 13 to 20 of the product, because the lowest eight bits would
  // repeat every 256 bytes.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  // Files grow in whole MiB: 640 MiB makes 10 for each of the 64 files, and a request below 64
  // still gives each file one.
  uint64_t perFile = std::max<uint64_t>(1, mib / kFiles);
  for (int f = 0; f < kFiles; ++f) {
    std::string path = dir + "/file" + std::to_string(f) + ".bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Exception("cannot write " + path);
    for (uint64_t m = 0; m < perFile; ++m) {
      // The first two bytes carry the file and block number, so the same block differs from file
      // to file; block 2 of file 3 begins with 3, 2.
      block[0] = static_cast<char>(f);
      block[1] = static_cast<char>(m);
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        ::close(fd);
        throw Exception("cannot write " + path);
      }
    }
    ::close(fd);
  }
}

// A client of the command protocol that reads in large pieces, as a real
// client's buffered stream does: lines, and 2048 bytes after each 701 line.
// It works in one buffer and makes no string per line, so that it spends
// on each sector no more than the baseline's reader beside a look at the
// line: the figure is the daemon's, not this reader's.
class StreamClient {
 public:
  explicit StreamClient(int port) : fd_(e2e::connectLoopback(port)), buffer_(kChunk) {}
  ~StreamClient() { ::close(fd_); }
  void send(const std::string& line) {
    std::string text = line + "\n";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw Exception("send failed");
  }
  // The next line, valid until the next call; throws at the end of the
  // connection.
  std::string_view line() {
    for (size_t searched = 0;;) {
      const char* start = buffer_.data() + begin_;
      const void* end = std::memchr(start + searched, '\n', end_ - begin_ - searched);
      if (end) {
        std::string_view text(start, static_cast<size_t>(static_cast<const char*>(end) - start));
        begin_ += text.size() + 1;
        return text;
      }
      searched = end_ - begin_;
      if (searched == buffer_.size()) throw Exception("a line longer than the buffer");
      fill();
    }
  }
  void skip(size_t count) {
    while (end_ - begin_ < count) {
      count -= end_ - begin_;
      begin_ = end_ = 0;
      fill();
    }
    begin_ += count;
  }
  // Lines up to the final reply, which is returned.
  std::string reply(const std::string& command) {
    send(command);
    for (;;) {
      std::string_view text = line();
      if (text.rfind("OK ", 0) == 0 || text.rfind("ERR ", 0) == 0) return std::string(text);
    }
  }

 private:
  // Keeps what is unread at the front and reads behind it.
  void fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n <= 0) throw Exception("the daemon closed the connection");
    end_ += static_cast<size_t>(n);
  }

  int fd_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// createImage through the daemon: the seconds from the command to its
// final reply, and the sectors received.
double streamedImage(int port, long long& sectors) {
  StreamClient client(port);
  client.send("TAVP");
  for (std::string_view text = client.line(); text.rfind("OK ", 0) != 0; text = client.line()) {
  }
  if (client.reply("newSession") != "OK " || client.reply("linkFile tree tree") != "OK file linked") {
    throw Exception("cannot prepare the session");
  }
  auto started = std::chrono::steady_clock::now();
  client.send("createImage");
  sectors = 0;
  for (;;) {
    std::string_view text = client.line();
    if (text.rfind("701 ", 0) == 0) {
      client.skip(2048);
      ++sectors;
    } else if (text.rfind("OK ", 0) == 0 || text.rfind("ERR ", 0) == 0) {
      if (text != "OK cdrecord success") throw Exception("createImage: " + std::string(text));
      break;
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  client.send("quit");
  return took.count();
}

// genisoimage with the daemon's options, its output into a loopback socket
// whose reader drops the bytes: the seconds until the reader saw the end.
double genisoimageAlone(const std::string& dir, long long& bytes) {
  int port = 0;
  int listener = listenLoopback(port);
  bytes = 0;
  // The reader has to run beside genisoimage, which would otherwise block once the socket's
  // buffers are full. Only this thread changes bytes until join(), after which the caller may read
  // it.
  std::thread reader([&] {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> piece(kChunk);
    for (ssize_t n; fd >= 0 && (n = ::read(fd, piece.data(), piece.size())) > 0;) bytes += n;
    if (fd >= 0) ::close(fd);
  });
  auto started = std::chrono::steady_clock::now();
  int out = e2e::connectLoopback(port);
  std::vector<std::string> words = {"/usr/bin/genisoimage", "-disable-deep-relocation", "-joliet", "-follow-links",
                                    "-full-iso9660-filenames", "-rational-rock", "-verbose", "-gui", "-volid",
                                    "BENCH", "-preparer", "TAVserver", "-publisher", "bench", "."};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // Messages go to /dev/null, so the socket carries nothing but the image.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The last argument is a dot, so the working directory decides what is imaged.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's end of the socket has to be closed before the join: the reader sees the end only
  // when no copy is open. That holds for a failed spawn too, where this close alone releases the
  // reader.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  reader.join();
  ::close(listener);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  // The outcome is checked only after the join, since an exception passing a thread that is still
  // joinable would terminate the program.
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Exception("genisoimage failed");
  return took.count();
}

}  // namespace

std::vector<Row> imageFigures(const Options& options) {
  e2e::TestRoot root;
  std::printf("making a %llu MiB tree ...\n", static_cast<unsigned long long>(options.imageMiB));
  std::fflush(stdout);
  makeTree(root.exportDir() + "/tree", options.imageMiB);
  std::string baselineDir = root.path() + "/baseline";
  test::makeDirectories(baselineDir);
  if (::symlink((root.exportDir() + "/tree").c_str(), (baselineDir + "/tree").c_str()) != 0) {
    throw Exception("cannot link the tree");
  }
  root.setConfig({"transferLimitMB 1000000", "maxOpenConnections 10"});
  e2e::Daemon daemon(root);
  // The goal applies to the ratio after it has been turned around below: 9 s for genisoimage
  // against 10 s for the daemon gives 0.9 and meets 0.85.
  Row row("createImage " + std::to_string(options.imageMiB) + " MiB streamed", "s",
          {Goal::kRatioAtLeast, 0.85, ">= 0.85x genisoimage alone"});
  // Taken before the first round, this is the base for the growth given in the note.
  long before = statusKiB(daemon.pid());
  MemorySampler sampler(daemon.pid());
  long long sectors = 0;
  long long bytes = 0;
  double project = 0;
  double baseline = 0;
  pairedRounds(
      options.rounds, row, [&] { return project = streamedImage(daemon.port(), sectors); },
      [&] { return baseline = genisoimageAlone(baselineDir, bytes); });
  // The goal is about speed: the baseline's time over the daemon's.
  for (size_t i = 0; i < row.ratio.size(); ++i) row.ratio[i] = row.baseline[i] / row.project[i];
  row.peakRssKiB = sampler.stop();
  // Dividing the baseline's bytes by 2048 gives sectors, so the two image sizes can be compared
  // directly.
  row.note = "baseline: genisoimage alone into a plain loopback reader; " + std::to_string(sectors) + " sectors vs " +
             std::to_string(bytes / 2048) + "; daemon RSS " + std::to_string(before) + " KiB before, growth " +
             std::to_string(row.peakRssKiB - before) + " KiB (goal < 20480)";
  return {row};
}

}  // namespace tav::bench
