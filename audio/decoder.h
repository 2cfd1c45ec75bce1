// Decoder runs the external decoder of one audio track: a chain of child
// processes, the first reading the uploaded bytes on its standard input,
// each one feeding the next, the last writing raw CD-audio PCM. It watches
// the pipes, logs what the tools print on their error output, and ends
// them: destruction stops every tool that still runs (SIGTERM, a grace
// time, then SIGKILL) and reaps it, whatever path left the conversion.
// Owned by one converter and used by its thread only.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process/process.h"

namespace tav {

// One tool of the chain: the path, fixed arguments, then the words of a
// free-form argument item (split at blanks and tabs).
struct DecoderCommand {
  std::string path;
  std::vector<std::string> args;
  std::string words;
};

struct DecoderOptions {
  ProcessServices process;
  // The tools' whole environment.
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
  // How long a tool may take to end after SIGTERM (or, after its output
  // ended, to exit) before it is killed.
  int stopGraceMillis = 2000;
};

class Decoder {
 public:
  // Starts the chain; throws the start errors of Process ("outPipe
  // failed", "inPipe failed", "errPipe failed", "fork failed"). A tool that
  // cannot be executed shows as its output ending at once.
  Decoder(const std::vector<DecoderCommand>& commands, const DecoderOptions& options);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  struct Ready {
    bool input = false;
    bool output = false;
  };
  // Waits at most `timeoutMillis` (-1: no limit) until the input takes bytes
  // (only when `wantInput`) or the output has bytes or has ended; what the
  // tools print on their error output meanwhile is logged. When waiting was
  // allowed, output that is there is given a few milliseconds more to
  // become a batch (fewer wake-ups), unless the input takes bytes. Never
  // throws.
  Ready wait(bool wantInput, int timeoutMillis);
  // One non-blocking write to the first tool; a tool that has closed its
  // input gives -1 with EPIPE (never the signal).
  ssize_t writeInput(const char* bytes, size_t count);
  // One non-blocking read from the last tool: 0 at the end of its output,
  // -1 with EAGAIN when nothing is there yet.
  ssize_t readOutput(char* buffer, size_t count);
  bool inputOpen() const;
  void closeInput();

  // After the output ended: collects the results (waiting at most the grace
  // time) and returns the first that is not 0, as "<tool> <result>", or an
  // empty text when all ended well. Logs failures at level 3.
  std::string finish();

  std::vector<pid_t> pids() const;

 private:
  struct ErrorOutput;
  void prepareDataPipes();
  static bool pollOnce(std::vector<pollfd>& watched, int timeoutMillis);
  // Naps until the output holds a batch or has ended; true when the input
  // became writable meanwhile.
  bool awaitBatch(bool wantInput);
  // Reads once from a tool's error output and logs its complete lines.
  void logErrors(size_t index);
  void logErrorLine(size_t index, const std::string& line);
  // Logs what the error outputs hold now, without waiting.
  void drainErrors();
  // Waits until every listed tool has exited or the time is up, draining
  // their output meanwhile. True when all have exited.
  bool awaitExit(const std::vector<size_t>& indexes, int millis);
  void stop();

  DecoderOptions options_;
  std::vector<std::unique_ptr<Process>> tools_;
  std::vector<ErrorOutput> errors_;
  bool outputEnded_ = false;
  int outputBatch_ = 1;
};

}  // namespace tav
