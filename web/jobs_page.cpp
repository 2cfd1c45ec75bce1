/*
 * Turns job snapshots into table rows, option elements and JSON members. Each builder fetches its
 * own copy of the job list, so the list may have moved on from one fragment to the next. Running
 * jobs shown with progress go through runningViews and viewJob, and small helpers turn the result
 * into cells or JSON values. Escaping is done where a cell is filled, as td adds only the tag;
 * jsonString does it for the JSON.
 */
#include "web/jobs_page.h"

#include <array>

#include "config/config.h"
#include "engine/jobs/job_registry.h"
#include "engine/queues/writer_table.h"
#include "web/job_view.h"
#include "web/config_html.h"
#include "web/page_text.h"
#include "web/web_host.h"

namespace tav {

namespace {

// The phases in the page's words (translated by the dictionaries).
struct PhaseHtml {
  JobPhase phase;
  const char* html;
};
constexpr std::array kPhaseHtml = {
    PhaseHtml{JobPhase::kQueued, "<i18n>queued</i18n>"},
    PhaseHtml{JobPhase::kWaitingForMedium, "<i18n>waiting for a medium</i18n>"},
    PhaseHtml{JobPhase::kBlanking, "<i18n>blanking</i18n>"},
    PhaseHtml{JobPhase::kMakingImage, "<i18n>making the image</i18n>"},
    PhaseHtml{JobPhase::kWriting, "<i18n>writing</i18n>"},
    PhaseHtml{JobPhase::kFixating, "<i18n>fixating</i18n>"},
    PhaseHtml{JobPhase::kVerifying, "<i18n>verifying</i18n>"},
    PhaseHtml{JobPhase::kReading, "<i18n>reading</i18n>"},
    PhaseHtml{JobPhase::kDone, "<i18n>done</i18n>"},
    PhaseHtml{JobPhase::kFailed, "<i18n>failed</i18n>"},
};

// Looks the phase up in kPhaseHtml. A phase without an entry gives an empty text, so a new
// JobPhase needs a row there to be named on the page.
std::string phaseWords(JobPhase phase) {
  for (const PhaseHtml& entry : kPhaseHtml) {
    if (entry.phase == phase) return entry.html;
  }
  return {};
}

// Content goes in as markup: a caller passing client text has to run it through escapeHtml first.
std::string td(std::string_view content, std::string_view cls = {}) {
  return (cls.empty() ? std::string("<td>") : "<td class=\"" + std::string(cls) + "\">") + std::string(content) +
         "</td>";
}

// "queued: place 2 in line for writer 1, 2" and the like.
std::string phaseHtml(const JobView& view) {
  const JobSnapshot& job = view.job;
  std::string text = phaseWords(view.phase);
  // rank counts from 0 and is shown from 1. With no writer in queuedOn, the bare word for the
  // phase is shown.
  if (view.phase == JobPhase::kQueued && !job.queuedOn.empty()) {
    text += ": <i18n>place</i18n> " + std::to_string(job.rank + 1) + " <i18n>in line for writer</i18n> " +
            writerList(job.queuedOn);
  } else if (view.phase == JobPhase::kWaitingForMedium) {
    text += " (<i18n>gives up in</i18n> " + durationText(view.reservationLeft) + ")";
  } else if (view.phase == JobPhase::kFailed) {
    text += ": " + escapeHtml(job.result);
  }
  if (!job.note.empty()) text += " &mdash; <i18n>" + escapeHtml(job.note) + "</i18n>";
  // A request to cancel is shown only until the job ends; from then on the phase and result tell
  // the outcome.
  if (job.cancelRequested && !job.ended()) text += " &mdash; <i18n>cancelled</i18n>";
  return text;
}

std::string progressHtml(const JobView& view) {
  std::string value = std::to_string(view.percentage);
  return "<progress max=\"100\" value=\"" + value + "\">" + value + "%</progress> " + value + "%";
}

std::string kindHtml(const JobSnapshot& job) {
  std::string text = escapeHtml(job.facts.kind);
  if (job.facts.copies > 1) text += " &times;" + std::to_string(job.facts.copies);
  if (job.facts.verify) text += ", <i18n>verified</i18n>";
  return text;
}

std::vector<JobView> runningViews(WebHost& host) {
  std::vector<JobView> views;
  // One time for the whole list, so that elapsed times and estimates in different rows are
  // measured to the same moment.
  time_t now = host.clock().now();
  for (const JobSnapshot& job : host.jobs().running()) views.push_back(viewJob(job, host.writerTable(), now));
  return views;
}

size_t historyLength(Config& config) {
  int length = config.getActiveInt("historyLength");
  // A negative setting becomes 0 here, as the cast alone would turn it into a huge size_t.
  return length > 0 ? static_cast<size_t>(length) : 0;
}

std::string numberList(const std::vector<int>& writers) {
  std::string text = "[";
  // The opening bracket is already in the text, so a size above 1 means a number precedes and a
  // comma is due: {0, 2} becomes [1, 3].
  for (int writer : writers) text += (text.size() > 1 ? ", " : "") + std::to_string(writer + 1);
  return text + "]";
}

// Builds the same object for running and ended jobs. The members start, phaseStart and end are
// time_t numbers, while started is the local date as text. A secondsLeft of -1 means the estimate
// is unknown, which the table shows as a dash.
std::string jobJson(const JobView& view, bool showUsers) {
  const JobSnapshot& job = view.job;
  std::string phases = "[";
  for (const PhaseMark& mark : job.phases) {
    phases += std::string(phases.size() > 1 ? ", " : "") + "{\"phase\": " + jsonString(phaseName(mark.phase)) +
              ", \"start\": " + std::to_string(mark.start) + "}";
  }
  phases += "]";
  return "{\"number\": " + std::to_string(job.number) + ", \"kind\": " + jsonString(job.facts.kind) +
         ", \"user\": " + jsonString(shownOwner(job, showUsers)) + ", \"volume\": " + jsonString(job.facts.volumeId) +
         ", \"sizeKB\": " + std::to_string(job.facts.sizeKB) + ", \"copies\": " + std::to_string(job.facts.copies) +
         ", \"medium\": " + jsonString(job.facts.medium) + ", \"verify\": " + (job.facts.verify ? "true" : "false") +
         ", \"phase\": " + jsonString(phaseName(view.phase)) + ", \"percentage\": " + std::to_string(view.percentage) +
         ", \"writers\": " + numberList(job.writers) + ", \"queuedOn\": " + numberList(job.queuedOn) +
         ", \"rank\": " + std::to_string(job.rank) + ", \"note\": " + jsonString(job.note) +
         ", \"start\": " + std::to_string(job.start) + ", \"started\": " + jsonString(readableDate(job.start)) +
         ", \"phaseStart\": " + std::to_string(view.phaseStart) +
         ", \"elapsedSeconds\": " + std::to_string(view.elapsedSeconds) +
         ", \"secondsLeft\": " + std::to_string(view.secondsLeft) +
         ", \"reservationSecondsLeft\": " + std::to_string(view.reservationLeft) +
         ", \"cancellable\": " + (job.waiting() ? "true" : "false") +
         ", \"cancelRequested\": " + (job.cancelRequested ? "true" : "false") + ", \"end\": " + std::to_string(job.end) +
         ", \"result\": " + jsonString(job.result) + ", \"phases\": " + phases + "}";
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a UTF-8 byte from 0x80 up would be negative, pass
  // the test for control characters and index the digit table below 0.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      // The two hex digits are the high and the low four bits: a line feed, 0x0a, ends in 0a.
      out += "\\u00";
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jobsFragment(WebHost& host) {
  bool showUsers = host.config().getActiveBoolean("showUsers");
  std::vector<JobView> views = runningViews(host);
  // The 10 columns spanned match the cells of a job's row below, so a new cell changes both.
  if (views.empty()) return "<tr class=\"none\"><td colspan=\"10\"><i18n>No jobs</i18n></td></tr>\n";
  std::string text;
  for (const JobView& view : views) {
    const JobSnapshot& job = view.job;
    // The same waiting() test selects the jobs in jobChoicesFragment and sets cancellable in the
    // JSON; a change to the rule has to reach all three.
    std::string stop = job.waiting() ? "<i18n>can be cancelled</i18n>" : "<i18n>cannot be stopped now</i18n>";
    text += "<tr id=\"job" + std::to_string(job.number) + "\">" + td(std::to_string(job.number)) + td(kindHtml(job)) +
            td(phaseHtml(view), "phase") + td(progressHtml(view), "progress") +
            td(job.writers.empty() ? "-" : writerList(job.writers)) + td(escapeHtml(shownOwner(job, showUsers))) +
            td(escapeHtml(job.facts.volumeId.empty() ? "-" : job.facts.volumeId)) +
            td(durationText(view.elapsedSeconds)) +
            td(view.secondsLeft < 0 ? std::string("-") : durationText(view.secondsLeft)) + td(stop, "stop") +
            "</tr>\n";
  }
  return text;
}

std::string jobChoicesFragment(WebHost& host) {
  std::string text;
  for (const JobSnapshot& job : host.jobs().running()) {
    if (job.waiting()) text += "<option value=\"" + std::to_string(job.number) + "\">" + std::to_string(job.number) + "</option>";
  }
  return text;
}

std::string jobHistoryFragment(WebHost& host) {
  bool showUsers = host.config().getActiveBoolean("showUsers");
  std::vector<JobSnapshot> ended = host.jobs().ended(historyLength(host.config()));
  if (ended.empty()) return "<tr class=\"none\"><td colspan=\"8\"><i18n>No jobs</i18n></td></tr>\n";
  std::string text;
  for (const JobSnapshot& job : ended) {
    // The writers come from heldWriters here, and the duration is fixed by end minus start. The
    // last cell gives the job's result text unless its phase is done. The 8 cells match the span
    // of the row for an empty list.
    text += "<tr>" + td(std::to_string(job.number)) + td(readableDate(job.start)) + td(kindHtml(job)) +
            td(escapeHtml(job.facts.volumeId.empty() ? "-" : job.facts.volumeId)) +
            td(job.heldWriters.empty() ? "-" : writerList(job.heldWriters)) +
            td(escapeHtml(shownOwner(job, showUsers))) + td(durationText(static_cast<long>(job.end - job.start))) +
            td(job.phase() == JobPhase::kDone ? std::string("<i18n>done</i18n>") : escapeHtml(job.result)) + "</tr>\n";
  }
  return text;
}

std::string jobsJson(WebHost& host) {
  bool showUsers = host.config().getActiveBoolean("showUsers");
  // Separators are written before each object but the first. Afterwards the flag tells whether the
  // list stayed empty, in which case the bracket closes on the same line.
  std::string json = "\"jobs\": [";
  bool first = true;
  for (const JobView& view : runningViews(host)) {
    json += std::string(first ? "" : ",") + "\n    " + jobJson(view, showUsers);
    first = false;
  }
  json += first ? "],\n" : "\n  ],\n";
  json += "  \"jobHistory\": [";
  first = true;
  time_t now = host.clock().now();
  for (const JobSnapshot& job : host.jobs().ended(historyLength(host.config()))) {
    JobView view = viewJob(job, host.writerTable(), now);
    // jobJson prints view.job.writers, so the writers an ended job held are put there. The figures
    // in the view are already worked out and do not change.
    view.job.writers = job.heldWriters;
    json += std::string(first ? "" : ",") + "\n    " + jobJson(view, showUsers);
    first = false;
  }
  json += first ? "]" : "\n  ]";
  return json;
}

}  // namespace tav
