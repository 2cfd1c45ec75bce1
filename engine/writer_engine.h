// WriterEngine is what every job of the writing engine shares after a
// reload: the settings, the writer queues built for the detected writers,
// the writer table and the clock its waits run on. Services rebuilds it
// with every reload; a job keeps the one it started with (shared pointer).
// Thread-safe: the settings are constant, the queues and the table lock
// themselves.
#pragma once

#include <memory>

#include "engine/engine_settings.h"
#include "engine/queues/writer_queues.h"
#include "engine/queues/writer_table.h"
#include "foundation/clock.h"
#include "process/process.h"

namespace tav {

class WriterEngine {
 public:
  WriterEngine(EngineSettings settings, WriterTable& table, Clock& clock)
      : settings_(std::move(settings)), table_(table), clock_(clock), queues_(settings_.writers, &table) {}
  WriterEngine(const WriterEngine&) = delete;
  WriterEngine& operator=(const WriterEngine&) = delete;

  const EngineSettings& settings() const { return settings_; }
  WriterTable& table() const { return table_; }
  WriterQueues& queues() { return queues_; }
  Clock& clock() const { return clock_; }
  // What the tool runs of a job take: the main log and the engine's clock.
  ProcessServices processServices() const {
    ProcessServices services;
    services.clock = &clock_;
    return services;
  }

 private:
  const EngineSettings settings_;
  WriterTable& table_;
  Clock& clock_;
  WriterQueues queues_;
};

}  // namespace tav
