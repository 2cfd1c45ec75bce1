/*
 * Carries one client connection from its greeting to its closing statistics. After the greeting,
 * run repeats handleOneCommand until quit_ is set; each turn takes the pending line or reads one
 * against a deadline, trims and keeps it, and hands it to dispatch, whose exceptions become "ERR"
 * replies. A final reply goes out only against a counted command, so the paths here that answer
 * without dispatch call countCommand first. Setting quit_ merely ends the loop: the destructor
 * records the statistics, ends the sessions and gives the connection number back.
 */
#include "protocol/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "foundation/clock.h"
#include "foundation/exception.h"
#include "foundation/socket.h"
#include "foundation/text.h"
#include "log/log.h"
#include "protocol/command_stream.h"
#include "protocol/connection_history.h"
#include "protocol/services.h"
#include "protocol/version.h"
#include "store/session.h"
#include "store/store.h"

namespace tav {

namespace {

constexpr int kBlockingErrorPriority = 100;
constexpr size_t kLineSize = 1024;  // a line is at most 1023 bytes

// The buffer is zeroed and its last byte withheld from gethostname, so even a name cut to fit
// stays terminated.
std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

constexpr int kMinuteMillis = 60 * 1000;

// kLine also covers an empty line and a last line that the end of the stream cut short; kEnd means
// that not one byte came.
enum class LineRead { kLine, kEnd, kIdle };

// InputStream::readLine with a deadline for the whole line (none when
// `idleMillis` is negative): a client that sends part of a line and then
// nothing is as idle as one that sends nothing.
LineRead readCommandLine(CommandStream& in, std::string& out, size_t size, int idleMillis) {
  using SteadyClock = std::chrono::steady_clock;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(idleMillis, 0));
  out.clear();
  bool any = false;
  // Leaves room for a terminator: with a size of 1024 at most 1023 bytes are taken, and the rest
  // of a longer line stays in the stream for the next call.
  while (out.size() + 1 < size) {
    if (idleMillis >= 0) {
      // Worked out anew for each byte from the fixed deadline, so a client that sends one byte now
      // and then cannot extend its time.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (!in.waitReadable(static_cast<int>(std::max<long long>(left, 0)))) return LineRead::kIdle;
    }
    int c = in.read();
    if (c < 0) break;
    any = true;
    if (c == '\n') break;
    out.push_back(static_cast<char>(c));
  }
  return any ? LineRead::kLine : LineRead::kEnd;
}

bool hasControlCharacter(std::string_view line) {
  // The cast keeps bytes from 128 up, as in UTF-8 names, from comparing as negative where char is
  // signed. A tab counts as a control character.
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}

}  // namespace

int idleMinuteMillis() {
  // At least 1 ms, so that the product in idleTimeoutMillis stays positive for a configured
  // time-out.
  static const int millis = std::max(1, shortenedWait("TAVserverIdleMinuteMillis", kMinuteMillis));
  return millis;
}

int firstCommandMillis() {
  static const int millis = std::max(1, shortenedWait("TAVserverFirstCommandMillis", kFirstCommandMillis));
  return millis;
}

// A connection counted earlier keeps its number; only otherwise does openConnection assign one.
// The destructor calls closeConnection in both cases, so the caller must not close a number it
// handed over.
Server::Server(Socket& socket, Services& services, std::string_view readAhead, int countedNumber)
    : services_(services),
      socket_(socket),
      stream_(std::make_unique<CommandStream>(socket.inputStream(), readAhead)),
      ownerThread_(std::this_thread::get_id()),
      connectionNumber_(countedNumber > 0 ? countedNumber
                                          : services.openConnection(socket.fd(), peerAddress(socket.fd()))),
      startTime_(services.clock().now()) {
  Log& log = Log::instance();
  log.logf(kLogConnection, "Server::Server started %s", dateTime(startTime_).c_str());
  // Without a descriptor there is no peer to ask: peerName_ stays "unknown", as it also does for a
  // peer that is not AF_INET.
  if (socket_.fd() < 0) return;
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (::getpeername(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      address.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) peerName_ = text;
    log.logf(kLogConnection, "peerName <%s> port = %d", peerName_.c_str(), ntohs(in->sin_port));
  }
  // Keep-alive is optional: a failure is logged and the connection goes on.
  try {
    socket_.setKeepAlive(true);
  } catch (const Exception& e) {
    log.log(kLogError, e.message());
  }
}

Server::~Server() {
  Log& log = Log::instance();
  // An exception leaving a destructor would end the whole daemon, so a failed statistics record is
  // only logged.
  try {
    recordConnection(config().getActiveValue("logDir"), dateTime(services_.clock().now()),
                     services_.clock().now() - startTime_, client_.ownerId, transferred_);
  } catch (const Exception& e) {
    log.logf(kLogError, "Exception: %s", e.message().c_str());
  }
  endSessions();
  closeProjectFile();
  services_.closeConnection(connectionNumber_);
  log.logf(kLogConnection, "Server::~Server terminated %s", dateTime(services_.clock().now()).c_str());
}

Config& Server::config() const { return services_.config(); }

void Server::run() {
  greet();
  while (!quit_) handleOneCommand();
}

void Server::greet() {
  // The greeting ends in an "OK" or "ERR" line like a command, and without this count that line
  // would not be sent.
  countCommand();
  notify("INFO", "%s%s %s", kServerName, kEdition, kVersion);
  sendClientDefaults();
  sendGreetingFile();
  Config& config = this->config();
  // Checked before admission, so a server with a blocking configuration error turns the client
  // away without asking for a place.
  if (config.errorPriority() >= kBlockingErrorPriority) {
    err("Server Configuration Error - see http://%s:%d/ for details", hostName().c_str(),
        config.getActiveInt("portNo"));
    quit_ = true;
    return;
  }
  ConnectionLimits limits = connectionLimits();
  Admission admission = services_.admitConnection(connectionNumber_, limits);
  if (admission == Admission::kAdmitted) {
    okText("connected");
    return;
  }
  if (admission == Admission::kTooMany)
    err("%d users (the maximum) are already connected", limits.total);
  else
    err("%d connections (the maximum) from %s are already open", limits.perAddress, peerName_.c_str());
  quit_ = true;
}

// maxConnectionsPerAddress 0 leaves one connection for another address.
ConnectionLimits Server::connectionLimits() const {
  ConnectionLimits limits;
  limits.total = config().getActiveInt("maxOpenConnections");
  int perAddress = config().getActiveInt("maxConnectionsPerAddress");
  // With a total of 8 and no limit per address, one address may hold 7. A total of 1 still gives
  // 1, since 0 would shut everyone out.
  limits.perAddress = perAddress > 0 ? perAddress : std::max(1, limits.total - 1);
  return limits;
}

// Each line of the greeting file is its own "INFO" line, sent as text (it
// is no format); a last line without line feed is not sent.
void Server::sendGreetingFile() {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(config().greetingFile().c_str(), "re"),
                                             &std::fclose);
  if (!file) return;
  char line[kLineSize];
  // A line longer than the buffer arrives in pieces, each sent as an "INFO" line of its own.
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (std::feof(file.get())) break;
    notifyText("INFO", line);
  }
}

void Server::handleOneCommand() {
  std::string line;
  // A line that was read during a wait and was no cancel is handled now, before anything newer
  // from the stream.
  if (pendingLine_) {
    pendingLine_ = false;
    line = currentLine_;
  } else {
    LineRead read = readCommandLine(*stream_, line, kLineSize, idleMillis());
    if (read == LineRead::kIdle) {
      // Equal values mean that the configured idle time ran out. With idleTimeout at 10 minutes an
      // unproven client gets 30000 ms, not 600000, and so ends in closeUnproven.
      if (idleMillis() == idleTimeoutMillis())
        closeIdle();
      else
        closeUnproven(false);
      return;
    }
    if (read == LineRead::kEnd) {
      // An end of input may come from the services having put this connection aside; only then is
      // the client sent a reason.
      if (!proven_ && services_.connectionPutAside(connectionNumber_)) {
        closeUnproven(true);
        return;
      }
      Log::instance().log(kLogCommand, "fgets(..., inStream) == NULL");
      quit_ = true;
      return;
    }
    // Reported once, at the first line, whatever it contains; from then on idleMillis grants the
    // full idle time.
    if (!proven_) {
      proven_ = true;
      services_.connectionProven(connectionNumber_);
    }
  }
  // Cuts at the first NUL, CR or LF, so "list a\r" becomes "list a"; without a match, npos leaves
  // the size alone. The length 3 is needed because the set begins with a NUL.
  line.resize(std::min(line.size(), line.find_first_of(std::string_view("\0\r\n", 3))));
  keepLine(line);
  if (hasControlCharacter(line)) {
    // dispatch, which normally does the counting, is not reached for this line.
    countCommand();
    errText("command contains control-characters");
    quit_ = true;
    return;
  }
  // A failed command costs only its own "ERR" reply; the loop goes on with the next line.
  try {
    dispatch(line);
  } catch (const Exception& e) {
    errText(e.message());
    Log::instance().logf(kLogError, "exception: %s", e.message().c_str());
  }
}

int Server::idleTimeoutMillis() const {
  long long minutes = config().getActiveInt("idleTimeout");
  if (minutes <= 0) return -1;
  // Multiplied as long long and then capped: 40000 minutes make 2400000000 ms, which an int cannot
  // hold, and become INT_MAX.
  return static_cast<int>(std::min<long long>(minutes * idleMinuteMillis(), INT_MAX));
}

int Server::idleMillis() const {
  int idle = idleTimeoutMillis();
  if (proven_) return idle;
  // The -1 for "no time-out" needs its own case, since std::min would choose it and let a silent
  // newcomer wait for ever.
  return idle < 0 ? firstCommandMillis() : std::min(idle, firstCommandMillis());
}

void Server::closeIdle() {
  Log::instance().logf(kLogConnection, "connection %d: idle timeout", connectionNumber_);
  countCommand();
  errText("idle timeout");
  quit_ = true;
}

// The client is told as an idle one is: an old client knows the text.
void Server::closeUnproven(bool putAside) {
  if (putAside)
    Log::instance().logf(kLogConnection, "connection %d: put aside for a newcomer: no command since it opened",
                         connectionNumber_);
  else
    Log::instance().logf(kLogConnection, "connection %d: no command within %d seconds of its greeting",
                         connectionNumber_, firstCommandMillis() / 1000);
  countCommand();
  errText("idle timeout");
  quit_ = true;
}

void Server::keepLine(std::string_view line) {
  currentLine_ = std::string(line);
  // Cleared in full, so that no tail of a longer earlier line remains behind a shorter one; the
  // copy stops one byte short to keep a terminator.
  std::memset(lineBuffer_, 0, sizeof lineBuffer_);
  std::memcpy(lineBuffer_, line.data(), std::min(line.size(), sizeof lineBuffer_ - 1));
}

void Server::withdrawCommand() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  --openCommands_;
}

void Server::countCommand() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  ++openCommands_;
}

std::string Server::jobLabel(std::string_view text) const { return std::string(text); }

// The base handler refuses whatever name it is given; a derived class accepts a feature by
// overriding this.
void Server::requireFeature(std::string_view name) {
  throw Exception::format("This version of TAVserver has no %.*s support!", static_cast<int>(name.size()),
                          name.data());
}

void Server::openProjectFile(const std::string& path) {
  closeProjectFile();
  // Mode "w" empties an existing project of that name, and "e" keeps the descriptor out of
  // programs the daemon starts. If opening fails, the pointer stays null and recording stays off.
  projectFile_.reset(std::fopen(path.c_str(), "we"));
  if (!projectFile_) throw Exception::format("Cannot open %s", path.c_str());
}

// May be called with no file open, since an empty unique_ptr does not call fclose.
void Server::closeProjectFile() { projectFile_.reset(); }

}  // namespace tav
