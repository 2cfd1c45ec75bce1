/*
 * Renders the daemon's figures into a single string, to which three functions append in turn:
 * writers, jobs, server. A Family writes its heading lines when constructed and its samples when
 * told to, straight into that string. The samples of one family must therefore be written before
 * the next Family is constructed, or they land under the wrong heading. The figures are fetched
 * one source after another, so they need not belong to the same instant.
 */
#include "web/metrics.h"

#include <array>
#include <map>

#include "config/config.h"
#include "engine/jobs/history.h"
#include "engine/jobs/job_registry.h"
#include "engine/queues/writer_table.h"
#include "web/web_host.h"
#include "web/writer_view.h"

namespace tav {

namespace {

// Label values of the writer states, indexed by the state.
constexpr std::array kStateLabels = {"free",   "reserved",  "blanking",  "making_image",
                                     "writing", "fixating", "verifying", "reading"};

// One metric family: its help and type lines, then its samples.
class Family {
 public:
  // The string is held by reference and has to outlive the Family; the name is copied.
  Family(std::string& out, const char* name, const char* type, const char* help) : out_(out), name_(name) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void sample(long long value, const std::string& labels = {}) {
    out_ += name_ + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(value) + "\n";
  }

 private:
  std::string& out_;
  std::string name_;
};

std::string label(const char* name, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    // Backslash, quote and line feed would break the quoted value or its line, so each becomes a
    // two-character escape.
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return std::string(name) + "=\"" + escaped + "\"";
}

std::string writerLabel(size_t index) { return label("writer", std::to_string(index + 1)); }

void writerMetrics(std::string& out, WebHost& host) {
  size_t writers = host.config().writers().size();
  std::vector<WriterView> views;
  // Each writer is viewed once for the families below, so its state, service flag and failures
  // come from the same view.
  for (size_t k = 0; k < writers; ++k) views.push_back(viewWriter(host.writerTable(), static_cast<int>(k), host.clock().now()));
  Family byState(out, "tav_writers", "gauge", "Writers by state.");
  // Each state gets a sample, even a 0, so its series does not come and go. The index in
  // kStateLabels is compared with the state number, so a new state needs its label at the matching
  // position.
  for (size_t s = 0; s < kStateLabels.size(); ++s) {
    long long count = 0;
    for (const WriterView& view : views) count += view.state == static_cast<int>(s) ? 1 : 0;
    byState.sample(count, label("state", kStateLabels[s]));
  }
  Family outOfService(out, "tav_writer_out_of_service", "gauge",
                      "1 while the writer is out of service after too many failed discs in a row.");
  for (size_t k = 0; k < views.size(); ++k) outOfService.sample(views[k].outOfService ? 1 : 0, writerLabel(k));
  Family queue(out, "tav_writer_queue_length", "gauge", "Jobs waiting in the writer's line.");
  for (size_t k = 0; k < views.size(); ++k) queue.sample(host.queueLength(static_cast<int>(k)), writerLabel(k));
  Family failed(out, "tav_writer_failed_discs_total", "counter", "Discs that failed on the writer.");
  for (size_t k = 0; k < views.size(); ++k) failed.sample(views[k].failedDiscs, writerLabel(k));
}

void jobMetrics(std::string& out, WebHost& host) {
  std::map<std::string, long long> running;
  // A kind enters the map with its first running job, so a kind without one has no sample rather
  // than a 0.
  for (const JobSnapshot& job : host.jobs().running()) ++running[job.facts.kind];
  Family now(out, "tav_jobs_running", "gauge", "Jobs queued or at work, by kind.");
  for (const auto& [kind, count] : running) now.sample(count, label("kind", kind));
  Family ended(out, "tav_jobs_total", "counter", "Jobs ended, by kind and result.");
  for (const JobCount& count : host.jobs().counts()) {
    // sample adds only the braces, so the comma between two labels is written here.
    ended.sample(count.count, label("kind", count.kind) + "," + label("result", count.ok ? "done" : "failed"));
  }
  HistoryFigures figures = host.history().figures();
  Family discs(out, "tav_discs_written_total", "counter", "Discs written.");
  discs.sample(figures.sessionsThisRun);
  Family failed(out, "tav_discs_failed_total", "counter", "Discs that failed.");
  failed.sample(figures.failedThisRun);
  Family bytes(out, "tav_written_bytes_total", "counter", "Bytes on the discs written.");
  // The history counts in units of 1024 bytes and the metric in bytes: 3 becomes 3072.
  bytes.sample(figures.kBytesThisRun * 1024);
}

void serverMetrics(std::string& out, WebHost& host) {
  // Without figures the three spool families are left out, headings included; a 0 would read as an
  // empty store.
  std::optional<StoreFigures> store = host.storeFigures();
  if (store) {
    Family used(out, "tav_spool_used_bytes", "gauge", "Bytes the stored sessions take in the spool directory.");
    used.sample(store->sizeInKBytes * 1024);
    Family limit(out, "tav_spool_limit_bytes", "gauge", "The spool store's capacity.");
    limit.sample(store->maxSizeInKBytes * 1024);
    Family sessions(out, "tav_open_sessions", "gauge", "Sessions open in the spool store.");
    sessions.sample(store->activeSessions);
  }
  Family connections(out, "tav_open_connections", "gauge", "Open command connections.");
  connections.sample(host.openConnections());
  Family start(out, "tav_start_time_seconds", "gauge", "When the daemon started, in seconds since 1970.");
  start.sample(static_cast<long long>(host.startTime()));
}

}  // namespace

std::string metricsText(WebHost& host) {
  std::string out;
  writerMetrics(out, host);
  jobMetrics(out, host);
  serverMetrics(out, host);
  return out;
}

}  // namespace tav
