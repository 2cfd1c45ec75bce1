#include "foundation/thread.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>

#include "foundation/exception.h"

namespace tav {

namespace {
std::mutex gMutex;
// Guarded by gMutex:
int gCount = 0;
int gNextId = 0;
bool gCounterStarted = false;

pid_t gMainTid = 0;
thread_local Thread* tCurrent = nullptr;
std::unique_ptr<Thread> gMainThread;

int osThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

// Giving memory back unmaps pages, and every CPU that runs one of our
// threads then flushes its TLB: done after each short connection, that
// flush was most of the daemon's work. Ten times a second costs nothing
// and still hands back what finished connections left soon after they end.
constexpr std::chrono::milliseconds kGiveBackInterval{100};
using SteadyClock = std::chrono::steady_clock;

std::mutex gGiveBackMutex;
// Guarded by gGiveBackMutex:
SteadyClock::time_point gLastGiveBack;
// Set without the mutex so that an ending thread never waits for it.
std::atomic<bool> gGiveBackPending{false};

void giveBackNow(SteadyClock::time_point now) {
  gGiveBackPending = false;
  gLastGiveBack = now;
  ::malloc_trim(0);
}

// A finished thread leaves its buffers free in its malloc arena, where no
// other thread reuses them; they go back to the system now when the last
// time is long enough ago. The C library frees the thread's own cache of
// small blocks only after this, so one more give-back stays pending for
// Thread::giveBackMemoryIfDue() in any case.
void threadEnded() {
  {
    std::unique_lock<std::mutex> lock(gGiveBackMutex, std::try_to_lock);
    auto now = SteadyClock::now();
    if (lock.owns_lock() && now - gLastGiveBack >= kGiveBackInterval) giveBackNow(now);
  }
  if (gGiveBackPending.exchange(true)) return;
  uint64_t one = 1;
  // Never blocks in practice: the counter would have to reach 2^64 - 1.
  ssize_t ignored = ::write(Thread::memoryGiveBackFd(), &one, sizeof one);
  (void)ignored;
}
}  // namespace

Thread::Thread() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gCounterStarted) {
    gNextId = static_cast<int>(::getpid());
    gCounterStarted = true;
  }
  id_ = gNextId++;
  ++gCount;
}

Thread::~Thread() {
  std::lock_guard<std::mutex> lock(gMutex);
  --gCount;
}

void Thread::start() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, &Thread::trampoline, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw Exception("cannot start thread");
}

void* Thread::trampoline(void* self) {
  auto* thread = static_cast<Thread*>(self);
  tCurrent = thread;
  int tid = osThreadId();
  if (tid != gMainTid) thread->id_ = tid;
  try {
    thread->run();
  } catch (...) {
    // run() of every subclass catches what it expects; a thread must never
    // take the daemon down, so anything else is dropped here.
  }
  tCurrent = nullptr;
  delete thread;
  threadEnded();
  return nullptr;
}

int Thread::memoryGiveBackFd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

int Thread::millisToMemoryGiveBack() {
  if (!gGiveBackPending) return -1;
  std::lock_guard<std::mutex> lock(gGiveBackMutex);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(gLastGiveBack + kGiveBackInterval - SteadyClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, kGiveBackInterval.count()));
}

void Thread::giveBackMemoryIfDue() {
  if (!gGiveBackPending) return;
  std::lock_guard<std::mutex> lock(gGiveBackMutex);
  auto now = SteadyClock::now();
  if (gGiveBackPending && now - gLastGiveBack >= kGiveBackInterval) giveBackNow(now);
}

Thread* Thread::currentThread() { return tCurrent; }

int Thread::count() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCount;
}

void Thread::adoptMainThread() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gNextId = static_cast<int>(::getpid());
    gCounterStarted = true;
  }
  gMainTid = osThreadId();
  gMainThread.reset();
  gMainThread = std::make_unique<Thread>();
  tCurrent = gMainThread.get();
}

}  // namespace tav
