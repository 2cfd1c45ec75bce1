/*
 * Keeps a text file equal to the in-memory list of discs being written, and reads back what an
 * earlier process left in it. Changes come from begin(), end() and the handle's callbacks: they
 * take the mutex, change the list and call saveLocked(), which rewrites the file from the whole
 * list. A handle keeps a list iterator to its disc, which stays valid while other discs are added
 * or erased. interruptedAtStartUp() must come before the first begin(), whose save would overwrite
 * the old record unread.
 */
#include "engine/jobs/running_jobs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "engine/jobs/history_lines.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr const char* kLineTag = "disc";
// 1 tag + writer + kind + 3 times + project flag + 5 texts = 12. It is also the index of the first
// tool field.
constexpr size_t kFactFields = 12;  // the tag and the facts before the tools

// The fields of a line, split at blanks.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// The whole text must be a number: in "12x" strtoll stops at the x, so the result is false, though
// `value` already holds 12. A sign is accepted, so callers check the range.
bool toNumber(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return *end == '\0';
}

// "12:34" becomes pid 12, start 34; "x:1" and "-5:2" give none. Start 0 is allowed because
// childStarted() records 0 when no start time could be read.
std::optional<RecordedTool> parseTool(const std::string& field) {
  size_t colon = field.find(':');
  long long pid = 0, start = 0;
  if (colon == std::string::npos || !toNumber(field.substr(0, colon), pid) ||
      !toNumber(field.substr(colon + 1), start) || pid <= 0 || start < 0) {
    return std::nullopt;
  }
  return RecordedTool{static_cast<pid_t>(pid), static_cast<unsigned long long>(start)};
}

std::optional<InterruptedDisc> parseLine(const std::string& line) {
  std::vector<std::string> fields = fieldsOf(line);
  if (fields.size() < kFactFields || fields[0] != kLineTag) return std::nullopt;
  long long numbers[5];
  for (size_t i = 0; i < 5; ++i) {
    // i = 0 reads field 1 (the writer); i = 1 to 4 read fields 3 to 6, stepping over the kind in
    // field 2. One bad number rejects the line.
    if (!toNumber(fields[i == 0 ? 1 : i + 2], numbers[i])) return std::nullopt;
  }
  InterruptedDisc disc;
  RunningDiscFacts& facts = disc.facts;
  facts.writer = static_cast<int>(numbers[0]);
  facts.kind = fields[2];
  facts.sessionTime = static_cast<time_t>(numbers[1]);
  facts.jobStart = static_cast<time_t>(numbers[2]);
  facts.writeStart = static_cast<time_t>(numbers[3]);
  facts.projectInfo = numbers[4] != 0;
  facts.ownerId = fields[7];
  facts.projectFrom = fields[8];
  facts.projectTo = fields[9];
  facts.projectLabel = fields[10];
  facts.projectContents = fields[11];
  for (size_t i = kFactFields; i < fields.size(); ++i) {
    // A bad tool field is dropped by itself; the disc and its other tools are kept.
    if (std::optional<RecordedTool> tool = parseTool(fields[i])) disc.tools.push_back(*tool);
  }
  return disc;
}

}  // namespace

std::optional<unsigned long long> processStartTime(pid_t pid) {
  std::string stat;
  try {
    stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  } catch (const Exception&) {
    return std::nullopt;
  }
  // The name in parentheses may hold blanks; the fields after it do not.
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::vector<std::string> fields = fieldsOf(stat.substr(end + 1));
  // Counting starts behind the parenthesis, where field 3 of the file has index 0, so field 22 has
  // index 22 - 3 = 19.
  constexpr size_t kState = 0, kStartTime = 19;  // fields 3 and 22 of the file
  // A zombie keeps its stat file until its parent reaps it, so the file's existence alone does not
  // prove that the process runs.
  if (fields.size() <= kStartTime || fields[kState] == "Z" || fields[kState] == "X") return std::nullopt;
  return std::strtoull(fields[kStartTime].c_str(), nullptr, 10);
}

// With 12:34 recorded, a process 12 that started at tick 900 is another one, and the answer is
// false.
bool toolStillRuns(const RecordedTool& tool) {
  std::optional<unsigned long long> start = processStartTime(tool.pid);
  return start && *start == tool.startTime;
}

// parseLine() finds the fields by position, so the order here and there must change together.
// historyField() keeps a text one field: the tests show an empty one written as "_" and blanks as
// underscores. Otherwise the later fields would shift.
std::string runningJobsText(const std::vector<InterruptedDisc>& discs) {
  std::string text;
  for (const InterruptedDisc& disc : discs) {
    const RunningDiscFacts& f = disc.facts;
    text += formatText(256, "%s %d %s %lld %lld %lld %d", kLineTag, f.writer, historyField(f.kind).c_str(),
                       static_cast<long long>(f.sessionTime), static_cast<long long>(f.jobStart),
                       static_cast<long long>(f.writeStart), f.projectInfo ? 1 : 0);
    for (const std::string* field : {&f.ownerId, &f.projectFrom, &f.projectTo, &f.projectLabel, &f.projectContents}) {
      text += " " + historyField(*field);
    }
    // The tools come last because their number varies.
    for (const RecordedTool& tool : disc.tools) text += formatText(64, " %d:%llu", static_cast<int>(tool.pid), tool.startTime);
    text += "\n";
  }
  return text;
}

std::vector<InterruptedDisc> parseRunningJobs(const std::string& text) {
  std::vector<InterruptedDisc> discs;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<InterruptedDisc> disc = parseLine(line)) discs.push_back(std::move(*disc));
  }
  return discs;
}

// ---- RunningJobs ----

RunningJobs::RunningJobs(std::string logDir) : logDir_(std::move(logDir)) {}

RunningJobs& RunningJobs::instance() {
  // Never destroyed: a detached job thread may end its disc while the
  // process exits.
  static RunningJobs* jobs = new RunningJobs;
  return *jobs;
}

// With no disc in progress only the directory changes and no file is touched, so a record left
// there by a kill can still be read.
void RunningJobs::setLogDir(const std::string& logDir) {
  std::lock_guard lock(mutex_);
  if (logDir == logDir_) return;
  std::string before = logDir_;
  logDir_ = logDir;
  if (discs_.empty()) return;
  saveLocked();
  // Removed after the new file is written, so a kill in between leaves the discs recorded twice
  // rather than not at all.
  if (!before.empty()) ::unlink(joinPath(before, kRunningJobsFile).c_str());
}

// The disc is on record before the handle exists, hence before the handle can report a tool. This
// first save uses `facts` as given; the two pointers are first read at update() or at a tool's
// start or end.
std::unique_ptr<RunningJobs::Handle> RunningJobs::begin(RunningDiscFacts facts, const std::atomic<time_t>* writeStart,
                                                        const std::string* kind) {
  std::lock_guard lock(mutex_);
  InterruptedDisc disc;
  disc.facts = std::move(facts);
  discs_.push_back(std::move(disc));
  saveLocked();
  return std::unique_ptr<Handle>(new Handle(*this, std::prev(discs_.end()), writeStart, kind));
}

// Makes the handle's iterator invalid, so it is called once, from the destructor. After the last
// disc the file stays, empty.
void RunningJobs::end(std::list<InterruptedDisc>::iterator disc) {
  std::lock_guard lock(mutex_);
  discs_.erase(disc);
  saveLocked();
}

std::vector<InterruptedDisc> RunningJobs::interruptedAtStartUp(const std::string& logDir) {
  std::lock_guard lock(mutex_);
  logDir_ = logDir;
  std::string path = joinPath(logDir, kRunningJobsFile);
  std::vector<InterruptedDisc> left;
  // Leaves before the save below, so a missing record does not create a file.
  if (::access(path.c_str(), F_OK) != 0) return left;
  try {
    left = parseRunningJobs(readWholeFile(path));
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "running jobs record: " + e.message());
  }
  // Cleared whatever it held: what cannot be read now never will be.
  saveLocked();
  return left;
}

std::vector<InterruptedDisc> RunningJobs::discs() const {
  std::lock_guard lock(mutex_);
  return {discs_.begin(), discs_.end()};
}

// The caller holds mutex_. A row of failed saves logs one error; a save that succeeds resets the
// flag, so a later failure is logged again.
void RunningJobs::saveLocked() {
  if (logDir_.empty()) return;
  std::vector<InterruptedDisc> discs(discs_.begin(), discs_.end());
  try {
    atomicWriteFile(joinPath(logDir_, kRunningJobsFile), runningJobsText(discs), 0600);
    failureLogged_ = false;
  } catch (const Exception& e) {
    if (!failureLogged_) Log::instance().log(kLogError, "running jobs record: " + e.message());
    failureLogged_ = true;
  }
}

// ---- Handle ----

RunningJobs::Handle::Handle(RunningJobs& jobs, std::list<InterruptedDisc>::iterator disc,
                            const std::atomic<time_t>* writeStart, const std::string* kind)
    : jobs_(jobs), disc_(disc), writeStart_(writeStart), kind_(kind), watch_(*this) {}

RunningJobs::Handle::~Handle() { jobs_.end(disc_); }

// *kind_ is a plain string read without a lock of its own, so this must run on the thread that
// changes it. A null pointer leaves the value begin() was given.
void RunningJobs::Handle::takeChangesLocked() {
  if (writeStart_ != nullptr) disc_->facts.writeStart = writeStart_->load();
  if (kind_ != nullptr) disc_->facts.kind = *kind_;
}

// For a change that should reach the file before the next tool starts or ends.
void RunningJobs::Handle::update() {
  std::lock_guard lock(jobs_.mutex_);
  takeChangesLocked();
  jobs_.saveLocked();
}

void RunningJobs::Handle::childStarted(pid_t pid) {
  // Read before the lock: /proc is asked once per tool.
  RecordedTool tool{pid, processStartTime(pid).value_or(0)};
  std::lock_guard lock(jobs_.mutex_);
  takeChangesLocked();
  disc_->tools.push_back(tool);
  jobs_.saveLocked();
}

// A pid that is not in the list removes nothing; the record is still rewritten with the current
// kind and write start.
void RunningJobs::Handle::childEnded(pid_t pid) {
  std::lock_guard lock(jobs_.mutex_);
  takeChangesLocked();
  auto& tools = disc_->tools;
  tools.erase(std::remove_if(tools.begin(), tools.end(), [pid](const RecordedTool& t) { return t.pid == pid; }),
              tools.end());
  jobs_.saveLocked();
}

}  // namespace tav
