/*
 * Keeps the state that gives a job's lines their meaning and turns each line into events. take()
 * settles which writer a line belongs to, then handles it by kind, passing hints to hint() and
 * information lines to info(). info() learns writer numbers and names that later lines rely on, so
 * lines must come in the order the server sent them. The phase kept per writer decides whether
 * progress is reported and whether the job counts as waiting.
 */
#include "client/job_events.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace tav::client {

namespace {

// One known hint: its exact text and the event it causes.
struct PhaseHint {
  const char* text;
  const char* phase;  // "" for a hint that is no phase
  EventType type;
};

// The hints that mark the steps of a job. "cdrecord started" means the
// blanking in a blank job and the writing otherwise (see JobFollower).
const PhaseHint kPhaseHints[] = {
    {"writer reserved", "", EventType::kReserved},
    {"CD detected", "", EventType::kMedium},
    {"blanking TOC", "blanking", EventType::kPhase},
    {"making image", "image", EventType::kPhase},
    {"cdrecord started", "writing", EventType::kPhase},
    {"growisofs started", "writing", EventType::kPhase},
    {"dvd-format started", "formatting", EventType::kPhase},
    {"readcd started", "reading", EventType::kPhase},
    {"fixating", "fixating", EventType::kPhase},
    {"verifying", "verifying", EventType::kPhase},
    {"not empty -> eject", "", EventType::kRejected},
};

struct PhaseText {
  const char* phase;
  const char* text;
};
const PhaseText kPhaseTexts[] = {
    {"image", "making the image"}, {"writing", "writing"},       {"fixating", "fixating"},
    {"verifying", "verifying"},    {"blanking", "blanking"},     {"reading", "reading"},
    {"formatting", "formatting"},  {"copying", "copying"},
};

JobEvent event(EventType type, int writer) {
  JobEvent e;
  e.type = type;
  e.writer = writer;
  return e;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

const char* phaseName(const std::string& phase) {
  for (const PhaseText& p : kPhaseTexts)
    if (phase == p.phase) return p.text;
  // An empty or unknown phase reads as waiting.
  return "waiting";
}

bool JobFollower::writing() const {
  // Any phase counts, making the image included. One busy writer is enough, even if the others
  // still wait.
  for (const auto& [writer, phase] : phases_)
    if (!phase.empty()) return true;
  return false;
}

JobEvent JobFollower::phaseEvent(int writer, const std::string& phase) {
  phases_[writer] = phase;
  // Forgets the last percentage, so that a new phase can report a value the old one ended on.
  // Without this, writing at 50 % would be dropped after an image phase that last showed 50 %.
  lastPercent_.erase(writer);
  JobEvent e = event(EventType::kPhase, writer);
  e.phase = phase;
  return e;
}

std::vector<JobEvent> JobFollower::take(const ServerLine& tagged) {
  // A job on one writer sends untagged lines; its writer's number comes
  // from the reservation's text.
  ServerLine line = tagged;
  // untagged_ is 0 until info() has read a writer's number, so earlier lines keep writer 0.
  if (line.writer == 0) line.writer = untagged_;
  switch (line.kind) {
    case LineKind::kOk:
    case LineKind::kError: {
      JobEvent e = event(EventType::kResult, line.writer);
      e.ok = line.kind == LineKind::kOk;
      e.text = line.text;
      return {e};
    }
    case LineKind::kHint:
      return hint(line);
    case LineKind::kInfo:
      return info(line);
    case LineKind::kNumbered: {
      if (line.code == 101) {
        JobEvent e = event(EventType::kCopyDone, line.writer);
        std::smatch m;
        static const std::regex copy(R"(\(copy (\d+)\))");
        // "(copy 2)" gives 2; without such a part the count stays 0.
        if (std::regex_search(line.text, m, copy)) e.count = std::atoi(m[1].str().c_str());
        e.text = line.text;
        e.ok = true;
        // Ends the writer's phase, so it counts as waiting for its next medium and stray
        // percentages are ignored.
        phases_[line.writer].clear();
        return {e};
      }
      if (line.code >= 901 && line.code <= 905) {
        JobEvent e = event(EventType::kRejected, line.writer);
        e.code = line.code;
        e.text = line.text;
        return {e};
      }
      return {};
    }
    case LineKind::kTool: {
      JobEvent e = event(EventType::kTool, line.writer);
      e.phase = line.tool;
      e.text = line.text;
      return {e};
    }
  }
  return {};
}

std::vector<JobEvent> JobFollower::hint(const ServerLine& line) {
  const std::string& text = line.text;
  int writer = line.writer;
  for (const PhaseHint& h : kPhaseHints) {
    // The whole text must match: "cdrecord started" is found, a longer hint that begins with it is
    // not.
    if (text != h.text) continue;
    if (h.type != EventType::kPhase) {
      JobEvent e = event(h.type, writer);
      e.text = text;
      if (h.type == EventType::kReserved) e.writerName = names_[writer];
      return {e};
    }
    std::string phase = h.phase;
    // The same tool hint stands for different work, so the kind of job picks the name. The
    // progress check below relies on "copying" as well as "writing".
    if (phase == "writing" && kind_ == JobKind::kBlank) phase = "blanking";
    if (phase == "writing" && kind_ == JobKind::kCopy) phase = "copying";
    return {phaseEvent(writer, phase)};
  }
  if (startsWith(text, "rank ")) {
    JobEvent e = event(EventType::kQueued, writer);
    // Skips the five characters of "rank ", so "rank 2" gives 2.
    e.count = std::atoi(text.c_str() + 5);
    return {e};
  }
  // Below zero means that the hint held no percentage.
  double percent = -1;
  if (startsWith(text, "percentDone ")) {
    percent = std::atof(text.c_str() + 12);
  } else if (int done, total; (phases_[writer] == "writing" || phases_[writer] == "copying") &&
                                std::sscanf(text.c_str(), "Track %*d: %d of %d", &done, &total) == 2) {
    // "Track 01: 1 of 3" gives 33.3; a total of 0 counts as done, which avoids dividing by it.
    percent = total > 0 ? done * 100.0 / total : 100;
  }
  if (percent < 0 || phases_[writer].empty()) return {};
  // The tools report far more often than a person can read; whole
  // percents are enough.
  int whole = static_cast<int>(percent);
  // 50.5 and 50.9 both cut to 50, so the second gives no event.
  if (auto last = lastPercent_.find(writer); last != lastPercent_.end() && last->second == whole) return {};
  lastPercent_[writer] = whole;
  JobEvent e = event(EventType::kProgress, writer);
  e.phase = phases_[writer];
  // The event keeps the fraction, held to at most 100.
  e.percent = percent > 100 ? 100 : percent;
  return {e};
}

std::vector<JobEvent> JobFollower::info(const ServerLine& line) {
  std::vector<JobEvent> events;
  int writer = line.writer;
  // The waitForCD text names the writer ("... No. 1 (TAVSIM CD-RW ...)"),
  // which a job on one writer does not say otherwise.
  static const std::regex named(R"(No\. (\d+) \(([^)]*)\))");
  std::smatch m;
  if (std::regex_search(line.text, m, named)) {
    // From "No. 1 (...)" on, untagged lines belong to writer 1. A tagged line keeps its own writer
    // and leaves untagged_ alone.
    if (writer == 0) writer = untagged_ = std::atoi(m[1].str().c_str());
    names_[writer] = m[2].str();
  }
  if (line.text.empty()) return {};
  // The first line of a job on servers that keep a job list.
  if (int number = 0; std::sscanf(line.text.c_str(), "job %d", &number) == 1 && number > 0 &&
                      line.text == "job " + std::to_string(number)) {
    // Only the exact text "job 17" gets here. sscanf alone would also accept "job 17 is waiting",
    // which is a message for the person.
    JobEvent e = event(EventType::kJob, writer);
    e.count = number;
    return {e};
  }
  JobEvent message = event(EventType::kMessage, writer);
  message.text = line.text;
  events.push_back(message);
  // Such a line gives two events, the message first and then the request for a medium, with the
  // name learned from an earlier line if there was one.
  if (line.text.find("insert") != std::string::npos || line.text.find("Insert") != std::string::npos) {
    JobEvent e = event(EventType::kInsert, writer);
    e.writerName = names_[writer];
    e.text = line.text;
    events.push_back(e);
  }
  return events;
}

}  // namespace tav::client
