#include "process/child_launcher.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tav {

namespace {

struct LaunchRequest {
  void (*child)(const void*) = nullptr;
  const void* argument = nullptr;
  pid_t pid = -1;
  int error = 0;
  bool done = false;
};

class Launcher {
 public:
  pid_t launch(LaunchRequest& request) {
    std::unique_lock lock(mutex_);
    if (!running_) {
      if (!startThread()) {
        errno = EAGAIN;
        return -1;
      }
      running_ = true;
    }
    requests_.push_back(&request);
    changed_.notify_all();
    changed_.wait(lock, [&] { return request.done; });
    if (request.pid < 0) errno = request.error;
    return request.pid;
  }

  void reaped() {
    std::lock_guard lock(mutex_);
    if (children_ > 0) --children_;
    changed_.notify_all();
  }

 private:
  // The daemon's signals are for its main thread; the thread starts with
  // every signal blocked (a child unblocks them before its program runs).
  bool startThread() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
      std::thread(&Launcher::serve, this).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
  }

  // The thread ends only with no child of its own alive: those would get
  // their parent-death signal from its end.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !requests_.empty() || children_ == 0; });
      if (requests_.empty()) {
        running_ = false;
        return;
      }
      LaunchRequest* request = requests_.front();
      requests_.pop_front();
      // The fork runs without the lock, so that a child never starts with
      // it held.
      lock.unlock();
      pid_t parent = ::getpid();
      pid_t pid = ::fork();
      if (pid == 0) runChild(*request, parent);
      int error = errno;
      lock.lock();
      if (pid > 0) ++children_;
      request->pid = pid;
      request->error = error;
      request->done = true;
      changed_.notify_all();
    }
  }

  [[noreturn]] static void runChild(const LaunchRequest& request, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The daemon may have died between the fork and the request: then the
    // signal will never come, and the child must not run on as an orphan.
    if (::getppid() != parent) ::_exit(kParentGone);
    request.child(request.argument);
    ::_exit(kParentGone);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // State below is guarded by mutex_.
  std::deque<LaunchRequest*> requests_;
  int children_ = 0;  // forked and not reaped yet
  bool running_ = false;
};

// Never destroyed: detached threads and exit-time destructors must not meet.
Launcher& launcher() {
  static Launcher* instance = new Launcher;
  return *instance;
}

}  // namespace

pid_t launchChild(void (*child)(const void*), const void* argument) {
  LaunchRequest request;
  request.child = child;
  request.argument = argument;
  return launcher().launch(request);
}

void childReaped() { launcher().reaped(); }

}  // namespace tav
