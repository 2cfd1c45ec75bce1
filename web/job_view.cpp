/*
 * Works out the derived figures of one job from its snapshot, the table entry of one writer and a
 * time the caller supplies, and formats durations, dates, writer numbers and owners for display.
 * viewJob first sets what the snapshot alone gives, then returns early wherever no live figure
 * applies, which leaves the defaults of JobView in place.
 */
#include "web/job_view.h"

#include <algorithm>

#include "engine/queues/writer_table.h"
#include "foundation/exception.h"

namespace tav {

namespace {

// The phases a tool's percentage measures.
bool measured(JobPhase phase) {
  // Fixating is not in the list, so a job in that phase shows 0 percent and an unknown time left.
  return phase == JobPhase::kBlanking || phase == JobPhase::kMakingImage || phase == JobPhase::kWriting ||
         phase == JobPhase::kVerifying || phase == JobPhase::kReading;
}

}  // namespace

JobView viewJob(const JobSnapshot& job, const WriterTable& table, time_t now) {
  JobView view;
  view.job = job;
  view.phase = job.phase();
  view.phaseStart = job.phases.empty() ? job.start : job.phases.back().start;
  view.elapsedSeconds = std::max<long>(0, static_cast<long>((job.ended() ? job.end : now) - job.start));
  if (view.phase == JobPhase::kDone) view.percentage = 100;
  if (job.ended() || job.writers.empty()) return view;
  // A job on several writers is shown with the figures of its first one.
  int writer = job.writers.front();
  if (writer < 0 || writer >= WriterTable::size()) return view;
  const WriterState& entry = table[writer];
  if (view.phase == JobPhase::kWaitingForMedium) {
    view.reservationLeft = std::max<long>(0, static_cast<long>(entry.reservationEnd.load() - now));
  }
  if (!measured(view.phase)) return view;
  view.percentage = std::clamp(entry.percentage.load(), 0, 100);
  long inPhase = static_cast<long>(now - view.phaseStart);
  if (view.percentage > 0 && view.percentage < 100 && inPhase > 0) {
    // Assumes a steady pace: 60 seconds at 25 percent give 60 * 75 / 25 = 180 left. The test above
    // keeps 0 out of the division.
    view.secondsLeft = inPhase * (100 - view.percentage) / view.percentage;
  } else if (view.percentage >= 100) {
    view.secondsLeft = 0;
  }
  return view;
}

std::string durationText(long seconds) {
  // Hours are not wrapped into days: 90061 gives 25:01:01.
  if (seconds < 0) seconds = 0;
  return formatText(32, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string readableDate(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string writerList(const std::vector<int>& writers) {
  std::string text;
  for (int writer : writers) text += (text.empty() ? "" : ", ") + std::to_string(writer + 1);
  return text;
}

std::string shownOwner(const JobSnapshot& job, bool showUsers) { return showUsers ? job.facts.owner : "anonymous"; }

}  // namespace tav
