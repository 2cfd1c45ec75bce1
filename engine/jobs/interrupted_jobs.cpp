/*
 * Carries out the start-up pass over the discs of an earlier run: the discs come from RunningJobs,
 * each is written to the history, and then the writers whose tools still run are reserved. The two
 * steps are independent, so a disc is recorded as interrupted even while its tool goes on. A hold
 * consists of the reserved state in the WriterTable and one detached thread that later sets it
 * free. That thread keeps a reference into the table, so the table must outlive the watch.
 */
#include "engine/jobs/interrupted_jobs.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "engine/jobs/history_lines.h"
#include "engine/queues/writer_table.h"
#include "foundation/clock.h"
#include "log/log.h"

namespace tav {

namespace {

// The medium keeps its defaults, as the record carries no figures for it. The writing time runs up
// to `now`, the restart, not to the unknown moment the disc stopped.
HistoryEntry historyEntry(const InterruptedDisc& disc, time_t now) {
  const RunningDiscFacts& f = disc.facts;
  HistoryEntry entry;
  entry.now = now;
  entry.ownerId = f.ownerId;
  entry.sessionTime = f.sessionTime;
  entry.jobStart = f.jobStart;
  entry.writeStart = f.writeStart;
  entry.kind = f.kind;
  entry.result = kInterruptedResult;
  entry.projectInfo = f.projectInfo;
  entry.projectFrom = f.projectFrom;
  entry.projectTo = f.projectTo;
  entry.projectLabel = f.projectLabel;
  entry.projectContents = f.projectContents;
  return entry;
}

bool anyStillRuns(const std::vector<RecordedTool>& tools) {
  return std::any_of(tools.begin(), tools.end(), toolStillRuns);
}

// Frees the writer once none of the tools runs any more.
void watchHeldWriter(HeldWriter held, WriterState& entry, int pollMillis) {
  while (anyStillRuns(held.tools)) std::this_thread::sleep_for(std::chrono::milliseconds(pollMillis));
  // From this store on a job may take the writer, so the thread no longer touches the entry and
  // logs from its own copy of `held`.
  entry.state = kWriterFree;
  Log::instance().logf(kLogError, "writer %d: the tools of the earlier run have ended, the writer is free",
                       held.writer + 1);
}

// The daemon's signals are for its main thread: the watch starts with
// every signal blocked.
bool startWatch(const HeldWriter& writer, WriterState& entry, int pollMillis) {
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits the mask of its creator. Blocking before the start leaves no moment in
  // which the watch could receive a signal; the caller's mask is put back below.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    // The thread gets its own copy of `writer`, but std::ref passes the table's entry itself; a
    // copied entry would never free the real one.
    std::thread(watchHeldWriter, writer, std::ref(entry), pollMillis).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

}  // namespace

void recordInterrupted(const std::vector<InterruptedDisc>& discs, const InterruptedSettings& settings, Clock& clock) {
  for (const InterruptedDisc& disc : discs) {
    HistoryEntry entry = historyEntry(disc, clock.now());
    writeHistory(settings.logDir, entry, settings.eMailOnError, settings.mailer);
    Log::instance().logf(kLogError, "writer %d: the disc of %s was interrupted by the end of the earlier run",
                         disc.facts.writer + 1, disc.facts.ownerId.c_str());
  }
}

std::vector<HeldWriter> heldWriters(const std::vector<InterruptedDisc>& discs) {
  std::vector<HeldWriter> held;
  for (const InterruptedDisc& disc : discs) {
    std::vector<RecordedTool> running;
    std::copy_if(disc.tools.begin(), disc.tools.end(), std::back_inserter(running), toolStillRuns);
    if (running.empty()) continue;
    // Two discs can name the same writer. Their tools are merged, because a second hold on it
    // would find it reserved and be skipped, leaving its tools unwatched.
    auto same = std::find_if(held.begin(), held.end(), [&](const HeldWriter& h) { return h.writer == disc.facts.writer; });
    if (same == held.end()) {
      held.push_back({disc.facts.writer, running});
    } else {
      same->tools.insert(same->tools.end(), running.begin(), running.end());
    }
  }
  return held;
}

void holdWritersOfEarlierRun(const std::vector<HeldWriter>& held, WriterTable& table, int pollMillis) {
  Log& log = Log::instance();
  for (const HeldWriter& writer : held) {
    // Checked before the index is used; a HeldWriter starts out with writer -1.
    if (writer.writer < 0 || writer.writer >= WriterTable::size()) continue;
    WriterState& entry = table[writer.writer];
    int expected = kWriterFree;
    // Test and reservation are one atomic step, so a writer that is already taken keeps its
    // holder.
    if (!entry.state.compare_exchange_strong(expected, kWriterReserved)) continue;
    // The default id equals that of no running thread, so no thread finds this writer as its own.
    entry.reservingThread = std::thread::id();
    entry.reservingConnection = 0;
    entry.setHolderName(kEarlierRunHolder);
    entry.reservationEnd = 0;
    // front() needs at least one tool; heldWriters leaves out writers without one.
    log.logf(kLogError, "writer %d is still used by tool %d of the earlier run: no job gets it before the tool ends",
             writer.writer + 1, static_cast<int>(writer.tools.front().pid));
    // Without a watch nothing would end the reservation, so it is taken back at once.
    if (!startWatch(writer, entry, pollMillis)) {
      log.logf(kLogError, "writer %d: cannot watch the earlier run's tools", writer.writer + 1);
      entry.state = kWriterFree;
    }
  }
}

void handleInterruptedJobs(const InterruptedSettings& settings, WriterTable& table, Clock& clock) {
  std::vector<InterruptedDisc> discs = RunningJobs::instance().interruptedAtStartUp(settings.logDir);
  recordInterrupted(discs, settings, clock);
  // The tools are looked at after the history is written, so one that ended meanwhile no longer
  // holds its writer.
  holdWritersOfEarlierRun(heldWriters(discs), table, settings.pollMillis);
}

}  // namespace tav
