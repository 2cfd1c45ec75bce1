#include "foundation/thread.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  // A finished connection leaves its buffers free in the thread's malloc
  // arena, where no other thread reuses them; they go back to the system.
  ::malloc_trim(0);
  return nullptr;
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
