// How tav shows a job: redrawn bars per writer on a terminal, one plain
// line per event when standard output is a file or a pipe, or one JSON
// object per line and event (--json). Errors always go to standard error.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/job_events.h"

namespace tav::client {

struct DisplaySettings {
  bool json = false;
  bool verbose = false;     // tool output too
  bool terminal = false;    // redraw bars (standard output is a terminal)
  std::string medium;       // what the job asks for, for the insert prompt
  int copies = 1;           // of the job, for the bars of parallel copies
};

class Display {
 public:
  // The display the settings ask for.
  static std::unique_ptr<Display> make(const DisplaySettings& settings);
  virtual ~Display() = default;

  // The server this command talks to; `firstTrust` is the fingerprint
  // trusted on this first contact, or "".
  virtual void connected(const std::string& server, bool tls, const std::string& version,
                         const std::string& firstTrust) = 0;
  // tav's own remark (Ctrl-C, the server chosen).
  virtual void note(const std::string& text) = 0;
  virtual void upload(uint64_t sent, uint64_t total) = 0;
  virtual void event(const JobEvent& event) = 0;
  // The end: the exit status, the server's text, the seconds the command
  // took (negative for a command whose time says nothing).
  virtual void result(int status, const std::string& text, double seconds) = 0;
  // A failure before or outside the job's own result.
  virtual void error(int status, const std::string& text) = 0;
};

// "12.3 MB" for a byte count.
std::string megabytes(uint64_t bytes);
// "1:05" for seconds.
std::string duration(double seconds);

}  // namespace tav::client
