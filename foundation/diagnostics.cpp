/*
 * Keeps the sink in one atomic pointer, which each logging call loads once, so the null test and
 * the call use the same sink.
 */
#include "foundation/diagnostics.h"

#include <atomic>

namespace tav {

namespace {
std::atomic<DiagnosticSink*> gSink{nullptr};
}

void registerDiagnosticSink(DiagnosticSink* sink) { gSink.store(sink); }

void diagnosticLog(int level, const std::string& text) {
  if (DiagnosticSink* sink = gSink.load()) sink->log(level, text);
}

void diagnosticDebug(const char* topic, const std::string& text) {
  if (DiagnosticSink* sink = gSink.load()) sink->debug(topic, text);
}

}  // namespace tav
