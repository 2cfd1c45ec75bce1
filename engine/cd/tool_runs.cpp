#include "engine/cd/tool_runs.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "engine/cd/cdrecord_watch.h"
#include "engine/image/mkisofs_output.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/cdrecord.h"
#include "process/process.h"

namespace tav {

namespace {

constexpr int kRealTimePriority = 97;

// Reads the lines that are buffered (the first may still be coming) and
// hands each to `onLine`; false at the end of the output or when `onLine`
// says the run is over.
template <class OnLine>
bool readAvailable(Process& process, OnLine onLine) {
  do {
    std::optional<std::string_view> line = process.readLine(0);
    if (!line || !onLine(*line)) return false;
  } while (process.hasLine());
  return true;
}

// The on-the-fly mkisofs after cdrecord has ended: the rest of its
// messages and of its image, then its result. Image bytes that cdrecord
// left unread belong to another image than the one measured, so the disc
// holds a cut one; draining them also keeps that mkisofs from blocking.
int mkisofsResult(Process& mkisofs, int timeoutSeconds) {
  std::vector<char> piece(64 * 1024);
  long long unread = 0;
  bool imageOpen = mkisofs.outputDescriptor() >= 0;
  bool messagesOpen = mkisofs.errorDescriptor() >= 0;
  while (imageOpen || messagesOpen) {
    pollfd watched[2] = {{imageOpen ? mkisofs.outputDescriptor() : -1, POLLIN, 0},
                         {messagesOpen ? mkisofs.errorDescriptor() : -1, POLLIN, 0}};
    int ready = mkisofs.hasLine() ? 1 : ::poll(watched, 2, timeoutSeconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      mkisofs.terminate();
      return -1;
    }
    if (watched[0].revents != 0) {
      ssize_t n = mkisofs.readOutput(piece.data(), piece.size());
      if (n > 0) unread += n;
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) imageOpen = false;
    }
    if (watched[1].revents != 0 || mkisofs.hasLine()) {
      messagesOpen = readAvailable(mkisofs, [](std::string_view) { return true; });
    }
  }
  int result = mkisofs.getResult();
  if (unread > 0) {
    Log::instance().logf(kLogCommand, "mkisofs made %lld bytes more than measured", unread);
    return -1;
  }
  return result;
}

}  // namespace

MkisofsCommand runMkisofs(Process& mkisofs, const MkisofsJob& job, MkisofsSink& sink, int timeoutSeconds) {
  sink.percentage(0);
  Log::instance().log(kLogConnection, "Server::run_mkisofs " + job.dataDirectory);
  MkisofsCommand command = mkisofsCommand(job);
  startMkisofs(mkisofs, job, command);
  MkisofsOutputRules rules(sink, MkisofsLines::kImageRun);
  try {
    while (std::optional<std::string_view> line = mkisofs.readLine(timeoutSeconds)) rules.line(*line);
  } catch (const Exception& e) {
    if (e.message() != "timeout") throw;
    mkisofs.terminate();
    throw Exception("mkisofs timeout");
  }
  if (mkisofs.getResult() != 0) throw Exception("can't make CD-image");
  return command;
}

void watchCdrecord(Cdrecord& cdrecord, Process* mkisofs, CdrecordWatch& watch, int mkisofsTimeoutSeconds) {
  Log& log = Log::instance();
  bool messagesOpen = mkisofs != nullptr && mkisofs->errorDescriptor() >= 0;
  bool running = true;
  while (running) {
    // Fixation's own progress needs a tick every second; mkisofs is done by then.
    bool ticking = watch.waitSeconds() < 3600;
    pollfd watched[2] = {{cdrecord.outputDescriptor(), POLLIN, 0},
                         {messagesOpen && !ticking ? mkisofs->errorDescriptor() : -1, POLLIN, 0}};
    int ready = cdrecord.hasLine() ? 1 : ::poll(watched, 2, watch.waitSeconds() * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      watch.quiet();
      continue;
    }
    if (watched[1].revents != 0) {
      messagesOpen = readAvailable(*mkisofs, [&log](std::string_view line) {
        log.debugf("imageOTF", "mkisofs %.*s", static_cast<int>(line.size()), line.data());
        return true;
      });
    }
    if (watched[0].revents != 0 || cdrecord.hasLine()) {
      bool stuck = false;
      running = readAvailable(cdrecord, [&](std::string_view line) {
        log.debugf("imageOTF", "cdrecord %.*s", static_cast<int>(line.size()), line.data());
        stuck = !watch.line(line);
        return !stuck;
      });
      if (stuck) cdrecord.terminate();
    }
  }
  watch.finish(cdrecord.getResult());
  if (mkisofs != nullptr && mkisofsResult(*mkisofs, mkisofsTimeoutSeconds) != 0) {
    throw Exception("can't make CD-image");
  }
}

void raiseToRealTime(int pid, const std::string& setSchedulerPath) {
  sched_param priority = {};
  priority.sched_priority = kRealTimePriority;
  if (::sched_setscheduler(pid, SCHED_RR, &priority) == 0) return;
  try {
    Process helper(setSchedulerPath);
    helper.addArg(std::to_string(pid));
    helper.addArg("RR");
    helper.addArg(std::to_string(kRealTimePriority));
    helper.setLogFile();
    int result = helper.run();
    if (result != 0) Log::instance().logf(kLogConnection, "Cannot set mkisofs scheduler to RR %d", result);
  } catch (const Exception& e) {
    Log::instance().log(kLogConnection, "Cannot set mkisofs scheduler to RR " + e.message());
  }
}

}  // namespace tav
