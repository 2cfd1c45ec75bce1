/*
 * Turns the daemon's state into a one-line status and passes it to systemd. currentStatus()
 * gathers connections, jobs and writers, serviceStatusText() words them from plain values alone,
 * and send() delivers the message. lastStatus_ and nextRefresh_ carry over between calls: ready()
 * sets both, and refreshIfDue() uses them to hold back a message that is too early or says nothing
 * new.
 */
#include "server/service_notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "config/config.h"
#include "engine/jobs/job_registry.h"
#include "engine/writer_engine.h"
#include "engine/queues/writer_table.h"
#include "foundation/exception.h"
#include "protocol/services.h"
#include "web/writer_view.h"

namespace tav {

namespace {

// The writer states by WriterStateCode, in the words of /status.json.
constexpr std::array kStateNames = {"free",    "reserved", "blanking",  "creating image",
                                    "writing", "fixating", "verifying", "reading"};

// The range check comes before the index, so a code without a name reads "busy" rather than
// reaching past the array. The names must stay in the order of the codes.
std::string stateName(int state) {
  if (state < 0 || static_cast<size_t>(state) >= kStateNames.size()) return "busy";
  return kStateNames[static_cast<size_t>(state)];
}

// A code without a name counts as a step under way too, so state 99 at 0 shows as "busy 0%".
bool hasProgress(int state) { return state != kWriterFree && state != kWriterReserved; }

}  // namespace

std::string serviceStatusText(int openConnections, JobsSummary jobs, const std::vector<WriterSummary>& writers) {
  std::string text = std::to_string(openConnections) + " command connection" + (openConnections == 1 ? "" : "s");
  if (jobs.open > 0) {
    text += "; " + std::to_string(jobs.open) + (jobs.open == 1 ? " job" : " jobs") + " open";
    if (jobs.waiting > 0) text += " (" + std::to_string(jobs.waiting) + " waiting)";
  }
  if (writers.empty()) return text + "; no writer";
  for (size_t i = 0; i < writers.size(); ++i) {
    const WriterSummary& writer = writers[i];
    text += "; writer " + std::to_string(i + 1) + " " + stateName(writer.state);
    if (hasProgress(writer.state)) text += " " + std::to_string(writer.percentage) + "%";
    if (writer.queueLength > 0) text += " (" + std::to_string(writer.queueLength) + " waiting)";
  }
  return text;
}

ServiceNotifier::ServiceNotifier(Services& services)
    : services_(services),
      active_(std::getenv("NOTIFY_SOCKET") != nullptr),
      nextRefresh_(std::chrono::steady_clock::now()) {}

void ServiceNotifier::ready() {
  if (!active_) return;
  lastStatus_ = currentStatus();
  send("READY=1\nSTATUS=" + lastStatus_);
  nextRefresh_ = std::chrono::steady_clock::now() + kStatusInterval;
}

void ServiceNotifier::reloading() {
  if (active_) send("RELOADING=1\nSTATUS=reloading the configuration");
}

void ServiceNotifier::reloaded() {
  // The status follows with the next refresh.
  if (active_) send("READY=1");
}

void ServiceNotifier::refreshIfDue() {
  if (!active_) return;
  auto now = std::chrono::steady_clock::now();
  if (now < nextRefresh_) return;
  // Moved on before the comparison, so an unchanged status also waits a full interval; otherwise
  // millisToNextRefresh() would keep returning 0 and a poll() given that value would not wait at
  // all.
  nextRefresh_ = now + kStatusInterval;
  std::string status = currentStatus();
  if (status == lastStatus_) return;
  lastStatus_ = status;
  send("STATUS=" + status);
}

int ServiceNotifier::millisToNextRefresh() const {
  if (!active_) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextRefresh_ - std::chrono::steady_clock::now());
  // An overdue refresh gives 0, since poll() would take a negative wait as one without end.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

std::string ServiceNotifier::currentStatus() const {
  // This reference keeps the engine alive until the status is built, even if its other owners drop
  // it meanwhile.
  std::shared_ptr<WriterEngine> engine;
  try {
    engine = services_.engine();
  } catch (const Exception&) {
    // No writers while the configuration is in error.
  }
  std::vector<WriterSummary> writers;
  // Bounded by both the queues and the table, so i is valid in each; without an engine the count
  // is 0 and the text says "no writer".
  int count = engine ? std::min(engine->queues().queueCount(), WriterTable::size()) : 0;
  time_t now = ::time(nullptr);
  for (int i = 0; i < count; ++i) {
    WriterView view = viewWriter(engine->table(), i, now);
    writers.push_back({view.state, view.percentage, engine->queues().queueLength(i)});
  }
  JobsSummary jobs;
  for (const JobSnapshot& job : JobRegistry::instance().running()) {
    ++jobs.open;
    if (job.waiting()) ++jobs.waiting;
  }
  std::string text = serviceStatusText(services_.openConnections(), jobs, writers);
  std::string error = services_.config().errorText();
  if (error.empty()) return text;
  // One line per message field: the error's own line feeds would end it.
  std::replace(error.begin(), error.end(), '\n', ' ');
  return text + "; configuration error: " + error;
}

void ServiceNotifier::send(const std::string& message) {
  // A lost message only leaves systemctl's view behind.
  (void)sd_notify(0, message.c_str());
}

}  // namespace tav
