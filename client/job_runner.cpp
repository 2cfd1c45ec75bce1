/*
 * Drives one job from its command to the final reply while watching for Ctrl-C. The signal handler
 * raises a counter and writes a byte to a pipe, whose read end can wake a wait; takeInterrupt()
 * empties both. followJob() checks for an interrupt after each wait, then offers the line to the
 * image receiver and only then to the follower.
 */
#include "client/job_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "client/command_session.h"
#include "client/display.h"
#include "client/image_receiver.h"

namespace tav::client {

namespace {

volatile sig_atomic_t gInterrupts = 0;
int gWake[2] = {-1, -1};

// Does only what a signal handler may do: sets a sig_atomic_t and calls write().
void onInterrupt(int) {
  gInterrupts = gInterrupts + 1;
  char c = 1;
  ssize_t ignored = ::write(gWake[1], &c, 1);
  (void)ignored;
}

constexpr int kPollMillis = 1000;
// A silent server: minutes pass while a writer waits for a medium (the
// server's own time-out), so only the end of the connection counts.
constexpr int kSectorMillis = 120000;

}  // namespace

int interruptWakeFd() {
  if (gWake[0] < 0) {
    // The pipe must exist before the handler that writes to it. Without O_NONBLOCK a full pipe
    // would block the handler, and the draining loop in takeInterrupt() would hang once the pipe
    // was empty.
    if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
  }
  return gWake[0];
}

bool takeInterrupt() {
  char drain[64];
  if (gWake[0] >= 0)
    while (::read(gWake[0], drain, sizeof drain) > 0) {
    }
  if (gInterrupts == 0) return false;
  // Several presses since the last call count as one.
  gInterrupts = 0;
  return true;
}

JobOutcome followJob(CommandSession& session, const std::string& command, JobKind kind, Display& display,
                     ImageReceiver* receiver) {
  JobFollower follower(kind);
  bool cancelSent = false;
  session.send(command);
  for (;;) {
    std::optional<ServerLine> line = session.next(kPollMillis);
    if (takeInterrupt()) {
      if (kind == JobKind::kImage) throw Exception("interrupted: no image was written");
      if (follower.writing()) {
        display.note("a disc being written cannot be stopped; following the job to its end");
      } else if (!cancelSent) {
        // Every worker of the job sees the one cancel.
        session.send("cancel");
        cancelSent = true;
        display.note("cancelling the job; waiting for the server's answer");
      }
    }
    if (!line) {
      if (session.ended()) throw Exception::format("connection to %s lost", session.endpoint().text().c_str());
      continue;
    }
    // Must come before the next read: the sector's raw bytes follow this line and would otherwise
    // be taken for lines.
    if (receiver && receiver->take(*line, session.reader(), kSectorMillis)) continue;
    for (const JobEvent& event : follower.take(*line)) display.event(event);
    // Checked last, so the result has been displayed before the return.
    if (line->isFinal()) return {line->kind == LineKind::kOk, line->text};
  }
}

}  // namespace tav::client
