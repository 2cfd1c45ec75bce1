/*
 * Times a data session burnt by a running daemon against the same tree burnt by hand on the same
 * simulated drive. burnFigures prepares the root, the drive, the tree and a directory linking to
 * it before it starts the daemon, then lets pairedRounds alternate the two sides. One side is
 * daemonBurn, which talks to the daemon over a command connection; the other is handBurn, which
 * measures the image and then pipes the image maker into the writer. A failed step throws, so a
 * broken round adds no time to the row.
 */
#include "bench/runner/burn_figures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "tests/e2e/harness.h"

namespace tav::bench {

namespace {

constexpr int kBurnMillis = 600000;

void tavsim(const e2e::TestRoot& root, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--dir=" + root.simDir()};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgramResult result = e2e::runProgram(e2e::buildProgram("tavsim"), all, root.environment());
  if (result.status != 0) throw Exception("tavsim: " + result.output);
}

// The genisoimage options the daemon uses for the session (protocol 1).
std::vector<std::string> imageOptions() {
  // The closing dot names the directory to image, so the command has to run inside the one that
  // holds the tree link, and -follow-links puts the files behind that link into the image.
  return {"-disable-deep-relocation", "-joliet", "-follow-links", "-full-iso9660-filenames", "-rational-rock",
          "-verbose", "-gui", "-volid", "BENCH", "-preparer", "TAVserver", "-publisher", "bench", "."};
}

// burnSession through the daemon: the seconds from the command to its
// final reply.
double daemonBurn(int port) {
  e2e::CommandClient client(port);
  client.enter();
  if (client.reply("newSession") != "OK " || client.reply("linkFile tree tree") != "OK file linked") {
    throw Exception("cannot prepare the session");
  }
  // The clock starts after the session is prepared, so connecting and linking are not part of the
  // figure.
  auto started = std::chrono::steady_clock::now();
  std::string reply = client.reply("burnSession", kBurnMillis);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (reply != "OK cdrecord success") throw Exception("burnSession: " + reply);
  return took.count();
}

// The child gets input as its standard input and output as both standard output and error.
// Descriptors opened with O_CLOEXEC vanish at execve while the dup2 copies stay, so no child keeps
// a stray pipe end that would hide an end of file from another.
pid_t spawnIn(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::string>& env,
              int input, int output) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::chdir(dir.c_str()) != 0) ::_exit(127);
  ::dup2(input, 0);
  ::dup2(output, 1);
  ::dup2(output, 2);
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

bool succeeded(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same by hand: measure the image, then genisoimage into wodim.
double handBurn(const e2e::TestRoot& root, const std::string& dir) {
  std::vector<std::string> env = root.environment();
  std::string mkisofs = root.toolsDir() + "/mkisofs";
  // The measuring pass lies inside the timed span, together with the burn itself.
  auto started = std::chrono::steady_clock::now();
  std::vector<std::string> measure = {"-print-size"};
  for (const std::string& word : imageOptions()) measure.push_back(word);
  int sizePipe[2];
  if (::pipe2(sizePipe, O_CLOEXEC) != 0) throw Exception("pipe");
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<std::string> measureArgs = {mkisofs};
  measureArgs.insert(measureArgs.end(), measure.begin(), measure.end());
  pid_t measurer = spawnIn(dir, measureArgs, env, null, sizePipe[1]);
  ::close(sizePipe[1]);
  std::string text;
  char piece[4096];
  // Reading to the end before waiting keeps the child from blocking on a full pipe. The end
  // arrives only because the parent has closed its own write end.
  for (ssize_t n; (n = ::read(sizePipe[0], piece, sizeof piece)) > 0;) text.append(piece, static_cast<size_t>(n));
  ::close(sizePipe[0]);
  if (!succeeded(measurer)) throw Exception("mkisofs -print-size failed");
  long extents = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Standard error shares the pipe, so the size is picked out from among messages: only a line
    // made wholly of digits counts, and the last such line wins. A line "1234" sets extents to
    // 1234, while "12 files" is passed over.
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) extents = std::stol(line);
    start = end + 1;
  }
  if (extents <= 0) throw Exception("no image size");

  int image[2];
  if (::pipe2(image, O_CLOEXEC) != 0) throw Exception("pipe");
  std::vector<std::string> make = {mkisofs};
  for (const std::string& word : imageOptions()) make.push_back(word);
  pid_t maker = spawnIn(dir, make, env, null, image[1]);
  // The writer reads from a pipe and cannot see the length in advance, so the measured size is
  // handed over: 1234 extents become "tsize=1234s".
  std::vector<std::string> write = {root.standInDir() + "/cdrecord-dummy", "dev=0,0,0", "-tao", "driveropts=burnfree",
                                    "gracetime=2", "speed=8", "-v", "tsize=" + std::to_string(extents) + "s",
                                    "-waiti", "-data", "-"};
  // Once both children run, the parent has to drop its pipe ends; a write end left open here would
  // keep the writer waiting for more data after the maker has finished.
  pid_t writer = spawnIn(dir, write, env, image[0], null);
  ::close(image[0]);
  ::close(image[1]);
  ::close(null);
  bool ok = succeeded(writer);
  // The call stands before && so that the maker is waited for even when the writer has failed.
  ok = succeeded(maker) && ok;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  if (!ok) throw Exception("genisoimage | wodim failed");
  return took.count();
}

}  // namespace

std::vector<Row> burnFigures(const Options& options) {
  e2e::TestRoot root;
  tavsim(root, {"create", "--speedup=1000", "cd"});
  std::string tree = root.exportDir() + "/tree";
  test::makeDirectories(tree);
  std::string block(1 << 20, 'b');
  // Each file is one block of 1 << 20 bytes, so burnMiB is the number of files as well as the size
  // in MiB.
  for (uint64_t m = 0; m < options.burnMiB; ++m) test::writeFile(tree + "/file" + std::to_string(m) + ".bin", block);
  std::string dir = root.path() + "/baseline";
  test::makeDirectories(dir);
  if (::symlink(tree.c_str(), (dir + "/tree").c_str()) != 0) throw Exception("cannot link the tree");
  root.setConfig({"ejectOnReservation off", "ejectOnDone off", "gracetime 0"});
  e2e::Daemon daemon(root);
  Row row("burnSession " + std::to_string(options.burnMiB) + " MiB on the fly", "s",
          {Goal::kRatioAtMost, 1.05, "<= 1.05x genisoimage | wodim"});
  pairedRounds(
      options.rounds, row,
      [&] {
        // The blank disc goes in before either side starts its clock, so changing it costs neither
        // of them time.
        tavsim(root, {"insert", "0", "CD-R"});
        return daemonBurn(daemon.port());
      },
      [&] {
        tavsim(root, {"insert", "0", "CD-R"});
        return handBurn(root, dir);
      });
  row.note = "baseline: mkisofs -print-size, then genisoimage | wodim by hand on the same simulated drive (speed-up 1000)";
  return {row};
}

}  // namespace tav::bench
