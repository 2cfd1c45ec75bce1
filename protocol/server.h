// Server is the handler of one command connection: it greets the client,
// reads one command per line, dispatches it through the command table and
// sends exactly one final "OK "/"ERR " line per command, with any number of
// notification lines in between; its destruction writes the connection's
// statistics. DVDplusRW and ServerPro (server_pro.h) derive from it.
// Made and run on the connection's own thread, which alone reads commands.
// Job worker threads may call notify and numbered while a job runs: every
// line is written under the handler's write lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/jobs/job_client.h"
#include "engine/jobs/job_options.h"
#include "engine/jobs/job_worker.h"
#include "protocol/command_line.h"
#include "protocol/connection_registry.h"

namespace tav {

class CommandStream;
class Config;
class InputStream;
class Services;
class Session;
class Socket;
class Store;

// The client's description and identity. "logged in" means loginKey is no
// longer the literal "unknown".
struct ClientInfo {
  std::string systemName = "unknown";
  std::string systemVersion = "unknown";
  std::string clientUserId = "unknown";
  std::string clientUserName = "unknown";
  std::string ownerId = "unknown";   // owns sessions and projects
  std::string loginKey = "unknown";  // encrypted password of the account
  // The system account whose password PAM checked at login; "" for an
  // account of the server's own file and without a login.
  std::string systemAccount;
};

// The calling thread's writer reservation: the writer's position in the
// writer table (from 0) and whether the reservation is marked active.
struct HeldWriter {
  int index = 0;
  bool active = false;
};

// The length of one minute of `idleTimeout`: 60000 ms, which the variable
// TAVserverIdleMinuteMillis shortens for tests. Read once; the daemon
// asks before its first connection.
int idleMinuteMillis();

// How long a command connection may stay without sending its first whole
// command line: 30 s, which TAVserverFirstCommandMillis shortens for
// tests. After it the connection gets "ERR idle timeout", as an idle one.
inline constexpr int kFirstCommandMillis = 30000;
int firstCommandMillis();

class Server : public JobClient {
 public:
  // A thread that writes one share of this connection's job.
  using Worker = JobWorker;

  // Takes the next connection number and counts the connection open.
  // `readAhead` holds bytes the protocol selection had already read from
  // the connection; they are the first the command loop sees. A
  // `countedNumber` above 0 is the number of a connection counted open
  // already (a TLS connection counts from the start of its handshake): the
  // handler takes it over and counts it closed at its end.
  Server(Socket& socket, Services& services, std::string_view readAhead = {}, int countedNumber = 0);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The greeting, then commands until the connection ends.
  void run();

  // ---- Lines to the client (any thread) ----

  // Final replies "OK " / "ERR " + text (formatted into 8191 bytes). Not
  // sent while offline, nor when no command is waiting for its reply (the
  // log gets "error: openCommands = %d" then).
  void ok(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void err(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void okText(std::string_view text) override;
  void errText(std::string_view text);
  // Raw bytes under the write lock; throws "Unexpected end of outStream"
  // when the peer takes fewer. Nothing while offline.
  void writeRaw(const char* bytes, size_t count) override;
  // Notification kind + " " + text (formatted into 4095 bytes). "CDRECORD"
  // and "MKISOFS" lines are sent only when their show flag is on. Throws
  // "Internal error: Has no writer" when the job uses several writers and
  // the calling thread holds none.
  void notify(const char* kind, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void notifyText(std::string_view kind, std::string_view text) override;
  // Code + " " + text; logged at `logLevel` when that is below 10. On the
  // owner thread without a writer reservation the line goes out untagged;
  // on another thread without one it throws "Internal error: Has no
  // writer".
  void numbered(int code, std::string_view text, int logLevel) override;
  // From a job's worker below protocol level 6 the line waits for the
  // owner thread, which sends it before its next line or final reply, or
  // while it waits for the client.
  void reservationInfo(std::string_view text) override;
  // On the owner thread only: a line that has arrived is read; true when
  // it is "cancel" (any case), otherwise it stays pending for the command
  // loop. Never waits.
  bool isCommandCancelled();

  // ---- Virtual operations ----

  std::string jobLabel(std::string_view text) const override;
  // Throws "This version of TAVserver has no %s support!".
  virtual void requireFeature(std::string_view name);
  // The default and limit lines of the greeting. Throws the configuration
  // readers' errors.
  virtual void sendClientDefaults();
  // The open session starts a file of its data track and keeps it open
  // (a local name is what a client on this machine names for direct
  // reading). Throws the session's errors.
  virtual void putFileStart(std::string_view name, std::string_view localName);
  // The next `length` bytes of the stream go to the open file; replies
  // "OK file continued". Throws the session's errors (the bytes are read
  // and dropped then).
  virtual void putFileContinue(InputStream& in, int64_t length);
  // Closes the open file with its mode and time.
  virtual void putFileEnd(int mode, time_t time);
  // Reports the state of the writers a job waits for; nothing here (the
  // DVD side reports).
  void writerStatus() override {}

  // ---- Waiting in a line (owner thread) ----

  // "HINT rank %d".
  void notifyRank(int rank) override;
  // waitForCancel(1) (the writer queues add the writer status lines).
  bool pollCancel() override;
  // An offline connection sleeps the seconds; otherwise up to that long for
  // the client's input, then filterCancel.
  bool waitForCancel(int seconds) override;
  // Interprets a client line that arrives while a job or the connection
  // waits; true when the wait is to be cancelled. A line read from the
  // connection stays pending for the command loop. Throws "Internal error:
  // Has no writer" only on a job worker thread that holds no writer.
  bool filterCancel(bool inputAvailable);

  // ---- The command loop's steps (public for the tests) ----

  // Reads one line (or takes the pending one) and handles it; exceptions
  // become "ERR " replies. A client that sends no whole line within
  // `idleTimeout` minutes (0: never) gets "ERR idle timeout" and the
  // connection ends; waiting in a line or following a job happens inside
  // a command, so that never counts as idle.
  void handleOneCommand();
  // Counts the line as a command, then checks and runs it. Throws the
  // command's error.
  void dispatch(std::string_view line);
  // A command answered with no reply at all gives its count back.
  void withdrawCommand();

  // ---- State the command handlers use (owner thread) ----

  Services& services() const { return services_; }
  Config& config() const;
  JobOptions& options() override { return options_; }
  const JobOptions& options() const { return options_; }
  ClientInfo& client() { return client_; }
  const ClientInfo& client() const { return client_; }
  bool loggedIn() const { return client_.loginKey != "unknown"; }
  int connectionNumber() const override { return connectionNumber_; }
  // clientUserName@peer.
  std::string holderName() const override { return client_.clientUserName + "@" + peerName_; }
  // logDir/<ownerId>/<start stamp>.NNN for the next tool run.
  std::string childLogPath() override;
  time_t startTime() const { return startTime_; }
  const std::string& peerName() const { return peerName_; }
  CommandStream& commandStream() { return *stream_; }

  bool quitting() const { return quit_; }
  void setQuit() { quit_ = true; }
  bool offline() const override { return offline_; }
  void setOffline(bool on) override { offline_ = on; }
  bool showCdrecord() const { return showCdrecord_; }
  bool showMkisofs() const { return showMkisofs_; }
  void setShowCdrecord(bool on) { showCdrecord_ = on; }
  void setShowMkisofs(bool on) { showMkisofs_ = on; }

  // Bytes announced by the upload commands (statistics).
  void addTransferred(uint64_t bytes) { transferred_ += bytes; }
  uint64_t transferred() const { return transferred_; }
  // Numbers the per-run tool logs: 1 for the first tool run.
  int nextToolRun() { return ++toolRuns_; }
  // Writers the running job drives (at most 10; set by the job flow).
  int writersInUse() const { return writersInUse_; }
  void setWritersInUse(int count) override { writersInUse_ = count; }
  // What the DVD writing operation writes: 0 copy, 1 data directory, 2 image.
  int dvdSource() const { return dvdSource_; }
  void setDvdSource(int source) { dvdSource_ = source; }

  // ---- The open session (owner thread; server_session.cpp) ----

  bool hasOpenSession() const { return session_ != nullptr; }
  // Throws "no open session".
  Session& session() const;
  // The store of the open session, or the services' current one. Throws
  // "no spool store".
  Store& store() const;
  // Opens the session `id` (the connection number as "%04d" when none is
  // given, and always for a connection that is not logged in), closing the
  // open one first; `create` makes it anew. The connection's own id makes
  // the session temporary; a temporary session it replaces is removed.
  // Waits in the store's session line. Throws the store's errors.
  void openSession(const std::optional<std::string>& id, bool create);
  // Closes the open session, if any; it stays in the store.
  void closeSession();
  time_t sessionTime() const { return sessionTime_; }

  // Project recording: while a file is open the recorded commands are
  // written to it instead of being run. Throws "Cannot open %s".
  void openProjectFile(const std::string& path);
  void closeProjectFile();
  bool recordingProject() const { return projectFile_ != nullptr; }

 protected:
  // The calling thread's writer reservation, from the writer table.
  std::optional<HeldWriter> heldWriter() const;
  // What an accept command does to the caller's writer while a job waits
  // for a medium: load it (close the tray), and the medium it found.
  // Without a writer nothing happens.
  void loadMedium();
  std::optional<std::string> writerMedium() const;
  bool onOwnerThread() const { return std::this_thread::get_id() == ownerThread_; }
  // A line was received that waits for its final reply.
  void countCommand();
  // Called before the open session closes (or is replaced): what refers
  // to it goes first.
  virtual void sessionClosing() {}

 private:
  void greet();
  void sendGreetingFile();
  void sendFinal(std::string_view prefix, std::string_view text);
  void route(std::string line, int logLevel);
  void writeLine(std::string_view line);
  void logCommand(CommandLine& command);
  void keepLine(std::string_view line);
  // Milliseconds a client may take over its next command line; -1 for
  // ever. Until its first one, the shorter of idleTimeoutMillis and the
  // first-command time.
  int idleMillis() const;
  // idleTimeout in milliseconds; -1 for none.
  int idleTimeoutMillis() const;
  void closeIdle();
  // Logged why the connection ends without a command: the first-command
  // time, or a newcomer that put it aside.
  void closeUnproven(bool putAside);
  // The configured limits for this connection's greeting.
  ConnectionLimits connectionLimits() const;
  // The announced bytes of an upload refused before its handler ran.
  void dropRefusedUpload(const CommandLine& command, int sizeArgument);
  void endSessions();
  // On the owner thread: the reservation lines the workers left (lock held).
  void sendRelayedLocked();
  // "W<n>" in front of a line: true when it was routed to another writer.
  bool routeToWriter(std::string& line, const std::optional<HeldWriter>& writer);

  Services& services_;
  Socket& socket_;
  std::unique_ptr<CommandStream> stream_;
  const std::thread::id ownerThread_;
  const int connectionNumber_;
  const time_t startTime_;
  std::string peerName_ = "unknown";

  std::mutex writeMutex_;
  // State below is guarded by writeMutex_.
  int openCommands_ = 0;
  std::vector<std::string> relayed_;  // workers' reservation lines, wire form

  std::atomic<bool> offline_{false};
  std::atomic<int> writersInUse_{0};

  // State below belongs to the owner thread.
  JobOptions options_;
  ClientInfo client_;
  bool quit_ = false;
  bool proven_ = false;  // a whole command line came
  bool pendingLine_ = false;
  bool lineDumped_ = false;  // the line dump is written once per connection
  std::string currentLine_;
  char lineBuffer_[1024] = {};  // the current line as the line dump writes it
  bool showCdrecord_ = false;
  bool showMkisofs_ = false;
  uint64_t transferred_ = 0;
  std::atomic<int> toolRuns_{0};  // counted by the job's workers too
  int dvdSource_ = 1;
  std::unique_ptr<FILE, int (*)(FILE*)> projectFile_{nullptr, &std::fclose};
  // The open session and the store that made it, which must outlive it.
  std::shared_ptr<Store> sessionStore_;
  std::unique_ptr<Session> session_;
  time_t sessionTime_ = 0;
  // A session to be removed (from sessionStore_) when it is replaced or the
  // connection ends: its session name.
  std::optional<std::string> temporarySession_;
};

}  // namespace tav
