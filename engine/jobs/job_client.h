// JobClient is how the writing engine reaches the command connection a job
// works for: the lines the client sees, the waits that watch the client for
// a cancellation, the job options, and the connection facts a job needs.
// The command handler (protocol's Server) implements it; tests fake it with
// a recorder. The engine calls it from the thread that runs the job.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/jobs/job_options.h"
#include "queue/queue.h"

namespace tav {

class JobClient : public ServiceWaiter {
 public:
  // A notification "kind text" ("HINT", "INFO", "CDRECORD", ...); nothing
  // while offline. May throw "Internal error: Has no writer".
  virtual void notifyText(std::string_view kind, std::string_view text) = 0;
  // A line of the text that asks for a medium in a newly reserved writer,
  // sent as "INFO". A client that hears no other thread than the
  // connection's own (below protocol level 6) still gets it, once, from
  // that thread.
  virtual void reservationInfo(std::string_view text) { notifyText("INFO", text); }
  // A numbered line "code text", logged at `logLevel` when below 10.
  virtual void numbered(int code, std::string_view text, int logLevel) = 0;
  // The command's final "OK " reply before the job has ended (burning
  // offline).
  virtual void okText(std::string_view text) = 0;
  // Raw bytes right after a numbered line (the sectors of createImage),
  // written under the same lock as the lines. Throws "Unexpected end of
  // outStream" when fewer can be written; nothing while offline.
  virtual void writeRaw(const char* bytes, size_t count) = 0;

  // Waits up to `seconds` for a client line and interprets it (the accept
  // commands change the options); an offline connection just sleeps. True
  // when the wait is to be cancelled. notifyRank and pollCancel (the
  // one-second form that also sends the writer status) come from
  // ServiceWaiter.
  virtual bool waitForCancel(int seconds) = 0;
  // The writer status lines of a client waiting in a writer queue.
  virtual void writerStatus() = 0;
  // True when the client has sent "cancel" for the running command; never
  // waits. A client that cannot cancel answers false.
  virtual bool commandCancelled() { return false; }

  // While offline no line reaches the client; the job goes on.
  virtual bool offline() const = 0;
  virtual void setOffline(bool on) = 0;

  // Writers the running job drives; with more than one, every line must
  // come from a thread that holds one (it is tagged with its writer).
  virtual void setWritersInUse(int count) = 0;

  virtual JobOptions& options() = 0;
  // The text with the write-protection key in front when one is set.
  virtual std::string jobLabel(std::string_view text) const = 0;
  virtual int connectionNumber() const = 0;
  // "user@peer", as the status lines show the holder of a writer.
  virtual std::string holderName() const = 0;
  // The output file of the connection's next tool run (each call counts a
  // run). Throws "logDir does not exist" without the item.
  virtual std::string childLogPath() = 0;
};

}  // namespace tav
