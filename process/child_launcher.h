// The launcher forks every tool of the daemon from a thread of its own, and
// each child asks the kernel for SIGKILL when its parent goes (the
// parent-death signal), so no tool outlives a daemon that was killed. The
// kernel sends that signal when the *thread* that forked ends, not the
// process: forked from a connection or job thread, a tool would die with a
// thread that ends while the tool must go on (an offline job, a Process
// handed to another thread). The launcher's thread runs while a child it
// forked is alive or a request waits, and ends when the last child has been
// reaped; the next launch starts a new one.
// Thread-safe: any thread may launch and report reaped children.
#pragma once

#include <sys/types.h>

namespace tav {

// The exit status of a child whose parent died before it could ask for
// the parent-death signal (it then never runs the program).
inline constexpr int kParentGone = 127;

// Forks on the launcher thread. The child first asks for SIGKILL at its
// parent's death, exits with kParentGone when the daemon is already gone,
// and then runs `child(argument)`, which may only make system calls and
// must not return. The caller waits meanwhile, so `argument` may live on
// its stack. Returns the child's pid, or -1 with errno set when the fork
// failed or no launcher thread could be started.
pid_t launchChild(void (*child)(const void*), const void* argument);

// A child that launchChild returned has been waited for (its zombie is
// gone). Every launched child must be reported once.
void childReaped();

}  // namespace tav
