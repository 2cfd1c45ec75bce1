// The foundation library cannot depend on the log, yet a few of its rules
// write log lines (the buffer-leak warning, PrintWriter's write errors). The
// process log registers itself here; until then those lines are dropped.
// Registration happens once at start-up, before other threads exist.
#pragma once

#include <string>

namespace tav {

class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void log(int level, const std::string& text) = 0;
  virtual void debug(const char* topic, const std::string& text) = 0;
};

void registerDiagnosticSink(DiagnosticSink* sink);  // nullptr unregisters
void diagnosticLog(int level, const std::string& text);
void diagnosticDebug(const char* topic, const std::string& text);

}  // namespace tav
