// Thread is the base of every thread of the daemon (connection threads,
// the status thread, job workers). Threads run detached and delete their
// object when run() returns, then give the free memory of the C library
// back to the system (malloc_trim), at most ten times a second: a thread ending
// sooner leaves that to a later one or to whoever calls
// giveBackMemoryIfDue() (the accept loop, when it waits). Ids: a process-wide counter that starts at the
// process id gives each new Thread the next value; once running, the id is
// replaced by the kernel's id of that thread when it differs from the main
// thread's id. Log lines show it.
// The count and the counter are guarded by one process-wide mutex;
// currentThread() needs no lock.
#pragma once

#include <sys/types.h>

namespace tav {

class Thread {
 public:
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  int id() const { return id_; }

  // Starts a detached system thread that makes this object its own, calls
  // run() and then deletes the object. The object must come from new.
  // Throws Exception "cannot start thread" when the system refuses.
  void start();

  // The calling thread's Thread, or nullptr when it has none.
  static Thread* currentThread();
  // Threads alive (made and not yet destroyed), for the status page.
  static int count();

  // Milliseconds until the pending give-back of free memory is due, -1
  // when none is pending; giveBackMemoryIfDue() does it once due. The
  // descriptor (an eventfd, read by the waiter) becomes readable when a
  // give-back falls pending.
  static int memoryGiveBackFd();
  static int millisToMemoryGiveBack();
  static void giveBackMemoryIfDue();

  // Makes the calling (main) thread's object, numbered from the current
  // process id. Called at start-up and again by the child after the fork,
  // while it is the only thread.
  static void adoptMainThread();

 protected:
  virtual void run() {}

 private:
  static void* trampoline(void* self);
  int id_;
};

}  // namespace tav
