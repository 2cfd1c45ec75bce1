// Log is the daemon's diagnostic log: leveled lines "HHMMSS Tnnnnn Ln text"
// in the file "log" of the log directory (or standard output), runs of the
// same message folded into "repeated %d times", a new file every day, and a
// bounded in-memory copy of recent lines for the web pages.
// One process-wide instance (instance()); tests make their own with a
// ManualClock. Every operation is thread-safe and none throws; a message
// logged from inside a log by the same thread is dropped.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/diagnostics.h"

namespace tav {

class Thread;

// What a level means; the number is what a line shows after "L".
enum LogLevel : int {
  kLogError = 1,       // errors and start-up facts
  kLogConnection = 2,  // connections and sessions
  kLogCommand = 3,     // commands and their results
  kLogDetail = 4,      // detail of a step
  kLogToolOutput = 5,  // lines of child processes
};

// What the log takes from the configuration; the configuration pushes it
// after every reading of its files.
struct LogSettings {
  int level = 1;              // highest level written to the file
  std::string logDir;         // directory of the file "log"
  std::string debugTopics;    // topics whose debug lines are written
  bool memoryLog = true;      // keep recent lines (levels up to 5) in memory
};

class Log : public DiagnosticSink {
 public:
  explicit Log(Clock& clock = Clock::system());
  ~Log() override;

  // The process log, registered as the foundation's diagnostic sink.
  static Log& instance();

  void configure(const LogSettings& settings);
  LogSettings settings() const;

  // Dropped when the level is above the configured one (unless it is at
  // most 5 and the memory log is on), when no file is open, or when the
  // calling thread is already inside a log. Never throws.
  void log(int level, std::string_view text);
  // A C text would otherwise match both the view and the DiagnosticSink
  // overload.
  void log(int level, const char* text) { log(level, std::string_view(text)); }
  void logf(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void log3(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void log4(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Written when the level is above 8 or the topic occurs in the debug
  // topics; the message is the topic, a blank and the text.
  bool debugEnabled(const char* topic) const;
  void debugf(const char* topic, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void debugText(const char* topic, std::string_view text);
  // Level 1, then "--> error\n" in the memory log.
  void logError(std::string_view text);

  // A copy of the memory log; everything after the start-up head is removed.
  std::string takeMemoryLog();

  // Standard output, or "log" in the log directory opened for appending.
  // A file that cannot be opened leaves the log without one (messages are
  // then dropped); nothing is thrown.
  void open(bool toStdout);
  // SIGHUP: closes and reopens a real file.
  void reopen();
  void close();

  // DiagnosticSink
  void log(int level, const std::string& text) override { log(level, std::string_view(text)); }
  void debug(const char* topic, const std::string& text) override { debugText(topic, text); }

 private:
  struct State;  // see log.cpp
  std::unique_ptr<State> state_;
};

}  // namespace tav
