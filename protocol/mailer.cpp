/*
 * Sends one mail by running the mail program as a child and writing the text into a pipe that is
 * its standard input. The order matters: spawn, close the read end, feed the text, close the write
 * end, then wait. The result is true only for an exit status of 0.
 */
#include "protocol/mailer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace tav {

namespace {

// Feeds the child's input. A mail program that ends early must not take
// the daemon down with SIGPIPE, so the signal is held back on this thread
// and a pending one is taken away again.
void feed(int fd, std::string_view text) {
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  bool broken = false;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  // The pending signal must be taken before the old mask returns, or it would be delivered at that
  // moment. The zero time-out keeps this from waiting when none is pending.
  if (broken) {
    struct timespec none = {0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Ties the spawn actions to a scope, so that each return of sendMail destroys them.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

bool sendMail(std::string_view subject, std::string_view address, std::string_view text) {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  SpawnActions actions;
  // The copy on descriptor 0 stays open in the child, while both pipe ends made by pipe2 close on
  // exec.
  posix_spawn_file_actions_adddup2(actions.get(), input[0], 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // These strings own the bytes that argv points to, so they must stay unchanged until the spawn.
  std::vector<std::string> args = {"mail", "-s", std::string(subject), std::string(address)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, "mail", actions.get(), nullptr, argv.data(), environ);
  ::close(input[0]);
  // posix_spawnp returns the error number itself; no child exists then, so there is nothing to
  // wait for.
  if (rc != 0) {
    ::close(input[1]);
    return false;
  }
  feed(input[1], text);
  ::close(input[1]);
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tav
