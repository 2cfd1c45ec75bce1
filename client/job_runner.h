// Follows a job on its connection to the final reply, showing its events,
// and the Ctrl-C of the person at the terminal: while the job waits for a
// writer or a medium it sends "cancel" and waits for the server's answer;
// once a disc is being written it says that this cannot be stopped and
// goes on. Main thread; the SIGINT handler only counts and wakes it.
#pragma once

#include <string>

#include "client/job_events.h"

namespace tav::client {

class CommandSession;
class Display;
class ImageReceiver;

// Installs the SIGINT handler; the descriptor becomes readable at each
// Ctrl-C (give it to SessionOptions::wakeFd).
int interruptWakeFd();
// Whether a Ctrl-C came that no one has taken yet; takes it.
bool takeInterrupt();

struct JobOutcome {
  bool ok = false;
  std::string text;  // the final reply's text
};

// Sends `command` and follows the job. With a receiver, sector lines are
// written into the image. Throws Exception "connection to %s lost" when
// the server goes away, and "interrupted: no image was written" for a
// Ctrl-C while an image streams (the server stops when the client goes).
JobOutcome followJob(CommandSession& session, const std::string& command, JobKind kind, Display& display,
                     ImageReceiver* receiver = nullptr);

}  // namespace tav::client
