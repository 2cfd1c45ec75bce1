// Process runs one external tool as a child: it collects the argument list,
// forks and executes the program (no shell) with pipes on its standard input,
// output and optionally error, hands the output over line by line, copies
// each line into a log, stops the child, and reports its exit result.
// A Process owns its child: destruction kills and reaps a child that still
// runs. It belongs to the thread that created it; the log it copies into is
// shared and locks itself.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/process_line_reader.h"
#include "foundation/clock.h"
#include "log/log.h"

namespace tav {

// What a Process takes from its surroundings; tests replace them.
struct ProcessServices {
  Log* log = &Log::instance();        // the main log: level, logDir, debug topics
  Clock* clock = &Clock::system();    // quiet time of readLine's time-outs
  int waitSliceMillis = 1000;         // poll slice while a time-out runs
};

class Process {
 public:
  static constexpr int kMaxArgs = 255;           // the path and 254 arguments
  static constexpr size_t kMaxArgLength = 1023;
  // Reserved exit statuses of the child before the program runs.
  static constexpr int kCannotExecute = 128;
  static constexpr int kCannotEnterDirectory = 129;

  explicit Process(std::string path, ProcessServices services = {});
  virtual ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Appends the text (its first 1023 bytes) as the next argument. Throws
  // "Process::addArg: to many args" when 255 arguments are there already.
  void addArg(std::string_view text);
  // The same with a printf format; outside values belong in the values,
  // never in the format.
  void addArgf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Every word between blanks and tabs becomes one argument (no quoting);
  // for the free-form "...Args" configuration items. Throws as addArg.
  void addArgs(std::string_view words);
  // Argument 0 is the program path.
  const std::vector<std::string>& args() const { return args_; }
  const std::string& path() const { return args_[0]; }

  // Chooses the copy of the output lines before start: with a path and a
  // log level above 9 the file at the path (parents created, truncated);
  // otherwise, also when the file cannot be opened, the main log at level 5
  // as "S" + the pid in at least five digits + " " + the line. Never throws.
  void setLogFile(const std::string& path = {});
  // Level 4: "Process: \"path\"", then one line per argument.
  void logCommandLine() const;
  // The read end the child gets as its standard input instead of a new pipe;
  // the Process owns the descriptor from now on and closes it after start.
  void setInput(int fd);
  // Replaces the server's environment for the child ("NAME=value" entries).
  void setEnvironment(std::vector<std::string> environment);

  // Forks (on the launcher thread, child_launcher.h: the child is killed
  // when the daemon dies) and executes the program, at most once per
  // Process; an empty directory means none. The calling thread's
  // ChildWatch hears of the child here and when getResult reaps it. The child starts with no blocked signals and
  // SIGPIPE at its default, and gets no descriptor but its three. With
  // separate error output the lines are read from the child's standard
  // error and its standard output stays raw (outputDescriptor). Throws
  // "outPipe failed", "inPipe failed", "errPipe failed", "fork failed", or
  // "Process already started". A program that cannot be executed exits 128,
  // a directory that cannot be entered 129; start succeeds in both cases.
  void start(const std::string& workingDirectory = {}, bool separateErrorOutput = false);

  // The next output line (valid until the next call), none at the end of
  // the output or before start. Throws "timeout" when a time-out above 0 is
  // given and no complete line comes within that many seconds of quiet.
  // Subclasses examine the line after calling this version.
  virtual std::optional<std::string_view> readLine(int timeoutSeconds = 0);
  // True when a complete line is buffered, so that readLine would not wait.
  bool hasLine() const;

  // Server-side descriptors (-1 when closed): write end of the child's
  // input, read end of its output, read end of its error output.
  int inputDescriptor() const { return inputWrite_; }
  int outputDescriptor() const { return outputRead_; }
  int errorDescriptor() const { return errorRead_; }
  // One non-blocking write or read; returns what the system call returned.
  ssize_t writeInput(const void* bytes, size_t count);
  ssize_t readOutput(void* buffer, size_t count);
  // Waits until the output is readable or the input writable (no limit;
  // returns at once when both are closed).
  void waitIO();
  // The child sees the end of its input.
  void closeInput();

  // start, read every line, getResult. The child's input is closed at once:
  // nothing is fed to it, and a tool that asks on its input must not wait.
  int run();
  // Waits for the child once (the output reader is closed first) and
  // returns: the exit status 0-255, 1000 + signal, 257 stopped, 256 when the
  // wait failed; later calls return the stored result. -1 before start.
  int getResult();
  // SIGTERM to a running child, then getResult; otherwise returns at once.
  int terminate();
  // Stops a running child that may run with other privileges: SIGTERM, and
  // when that is refused the cancel file "/tmp/TAVcancel-<pid>".
  void cancel();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && result_ == -1; }

 protected:
  const ProcessServices& services() const { return services_; }

 private:
  enum class CopyTarget { none, mainLog, file };

  static void closeDescriptor(int& fd);
  void copyLine(std::string_view line);
  void closeReader();

  ProcessServices services_;
  std::vector<std::string> args_;
  std::optional<std::vector<std::string>> environment_;
  bool startCalled_ = false;  // also by a start that failed
  pid_t pid_ = -1;
  int result_ = -1;
  int inputRead_ = -1;    // child side
  int inputWrite_ = -1;   // server side
  int outputRead_ = -1;   // server side
  int outputWrite_ = -1;  // child side
  int errorRead_ = -1;    // server side
  int errorWrite_ = -1;   // child side
  int readerFd_ = -1;     // outputRead_ or errorRead_
  std::unique_ptr<OutputLineReader> reader_;
  CopyTarget copy_ = CopyTarget::none;
  std::unique_ptr<FILE, int (*)(FILE*)> copyFile_{nullptr, &std::fclose};
};

// The result of a wait status as getResult reports it.
int processResultOf(int waitStatus);

// Creates the empty file at `path` exclusively and never through a symbolic
// link. False (and nothing created) when anything stands at the name already
// or the file cannot be made.
bool createCancelFile(const std::string& path);

}  // namespace tav
