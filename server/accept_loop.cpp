#include "server/accept_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/thread.h"
#include "log/log.h"
#include "protocol/services.h"
#include "server/pre_protocol.h"
#include "server/service_notify.h"
#include "server/signals.h"
#include "server/throttled_line.h"

namespace tav {

namespace {

// How long to wait before trying again when not even the spare descriptor
// could be had back.
constexpr int kNoDescriptorPauseMillis = 100;

// One descriptor held back so that, with every other one in use, a
// newcomer can still be accepted and closed instead of waiting unanswered.
class DescriptorReserve {
 public:
  DescriptorReserve() { restore(); }
  ~DescriptorReserve() { release(); }
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void restore() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

 private:
  int fd_ = -1;
};

bool outOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The peer gave up before it was taken, or the wait was interrupted: the
// next connection is simply awaited.
// The shorter of two poll() time-outs, where -1 waits for ever.
int sooner(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

bool passing(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO ||
         error == EPERM;
}

// Starts the thread with the main thread's signals blocked, so that they
// keep reaching the loop. When the system refuses a thread, its work (a
// connection, a reload) is dropped and logged; the daemon goes on.
void startOrDrop(Thread* thread) {
  MainThreadSignalsOnly shield;
  try {
    thread->start();
  } catch (const Exception& e) {
    Log::instance().logf(kLogError, "Exception: %s", e.message().c_str());
    delete thread;
  }
}

class AcceptLoop {
 public:
  AcceptLoop(ServerSocket& listener, Services& services, const AcceptSettings& settings)
      : listener_(listener),
        services_(services),
        settings_(settings),
        preProtocol_(settings.preProtocolLimit, settings.firstRequest) {}

  void run();

 private:
  // Waits until a connection can be taken; false when SIGTERM arrived.
  bool waitForConnection();
  // False at SIGTERM.
  bool handleSignalEvents();
  void reloadConfiguration();
  void shutDownLateConnections();
  // The accepted descriptor and its peer's address, or -1 when none was
  // taken.
  int acceptDescriptor(std::string& address);
  void refuseForWantOfDescriptors();
  void startConnection(int fd, const std::string& address);
  // maxFirstRequestsPerAddress, read at each connection so that a reload
  // applies to the next one.
  size_t firstRequestShare() const;

  ServerSocket& listener_;
  Services& services_;
  const AcceptSettings settings_;
  PreProtocolConnections preProtocol_;
  DescriptorReserve reserve_;
  ThrottledLine lateLine_;
  ThrottledLine crowdedLine_;
  ThrottledLine refusedLine_;
  ThrottledLine beyondShareLine_;
};

void AcceptLoop::run() {
  Log& log = Log::instance();
  // Readable is no promise that accept() will not block (the peer may
  // already have gone); the loop must keep watching the signals.
  int flags = ::fcntl(listener_.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(listener_.fd(), F_SETFL, flags | O_NONBLOCK);
  for (int n = 1;; ++n) {
    log.log(kLogToolOutput, "waiting for request...");
    int fd;
    std::string address;
    do {
      if (!waitForConnection()) return;
      fd = acceptDescriptor(address);
    } while (fd < 0);
    log.logf(kLogDetail, "Connection %d accepted", n);
    startConnection(fd, address);
  }
}

bool AcceptLoop::waitForConnection() {
  for (;;) {
    shutDownLateConnections();
    SignalEvents::refreshLocalTime();
    bool room = !preProtocol_.full();
    struct pollfd waits[4] = {{SignalEvents::fd(), POLLIN, 0},
                              {preProtocol_.wakeUpFd(), POLLIN, 0},
                              {room ? listener_.fd() : -1, POLLIN, 0},
                              {Thread::memoryGiveBackFd(), POLLIN, 0}};
    // Memory that ended connections left behind goes back once the
    // give-back is due, even when no further connection comes.
    int timeout = sooner(preProtocol_.millisToNextDeadline(), Thread::millisToMemoryGiveBack());
    if (settings_.notifier) timeout = sooner(timeout, settings_.notifier->millisToNextRefresh());
    if (::poll(waits, 4, timeout) < 0 && errno != EINTR) throw Exception("poll() failed");
    if (waits[3].revents & POLLIN) {
      uint64_t count;
      ssize_t ignored = ::read(waits[3].fd, &count, sizeof count);
      (void)ignored;
    }
    Thread::giveBackMemoryIfDue();
    if (!handleSignalEvents()) return false;
    if (settings_.notifier) settings_.notifier->refreshIfDue();
    if (waits[1].revents & POLLIN) preProtocol_.drainWakeUps();
    if (room && (waits[2].revents & POLLIN)) return true;
  }
}

bool AcceptLoop::handleSignalEvents() {
  Log& log = Log::instance();
  for (SignalEvent event; (event = SignalEvents::take()) != SignalEvent::kNone;) {
    if (event == SignalEvent::kReopenLog) {
      log.log(kLogError, "sigHupHandler: reopening the log file");
      log.reopen();
    } else if (event == SignalEvent::kReloadConfig) {
      reloadConfiguration();
    } else if (event == SignalEvent::kBrokenPipe) {
      log.log(kLogToolOutput, "sigPipeHandler: broken pipe");
    } else {
      log.log(kLogError, "sigTermHandler: preparing for termination");
      return false;
    }
  }
  return true;
}

// The reload runs the tool checks and the writer detection, seconds on a
// machine with writers: on a thread of its own, so that the loop goes on
// taking connections meanwhile.
class SignalledReload : public Thread {
 public:
  SignalledReload(Services& services, ServiceNotifier* notifier) : services_(services), notifier_(notifier) {}

 protected:
  void run() override {
    services_.requestReload();
    if (services_.reloadPending())
      Log::instance().log(kLogError, "sigUsr1Handler: reload pending until no command connection is open");
    if (notifier_) notifier_->reloaded();
  }

 private:
  Services& services_;
  ServiceNotifier* notifier_;
};

void AcceptLoop::reloadConfiguration() {
  Log::instance().log(kLogError, "sigUsr1Handler: reloading the configuration");
  if (settings_.notifier) settings_.notifier->reloading();
  startOrDrop(new SignalledReload(services_, settings_.notifier));
}

void AcceptLoop::shutDownLateConnections() {
  ShutDowns closed = preProtocol_.shutDownExpired();
  time_t now = services_.clock().now();
  Log& log = Log::instance();
  if (int count = lateLine_.add(closed.late, now))
    log.logf(kLogError, "%d connection(s) closed: first request not complete within %lld seconds: %s", count,
             static_cast<long long>(settings_.firstRequest.count() / 1000), lateLine_.peers().c_str());
  if (int count = crowdedLine_.add(closed.crowded, now))
    log.logf(kLogError, "%d connection(s) closed: first request not complete while the places were crowded: %s",
             count, crowdedLine_.peers().c_str());
}

int AcceptLoop::acceptDescriptor(std::string& address) {
  reserve_.restore();
  struct sockaddr_in peer = {};
  socklen_t length = sizeof peer;
  int fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd >= 0) {
    char text[INET_ADDRSTRLEN] = {};
    bool known = peer.sin_family == AF_INET && ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    address = known ? text : "";
    return fd;
  }
  int error = errno;
  if (outOfDescriptors(error)) {
    refuseForWantOfDescriptors();
  } else if (!passing(error)) {
    Log::instance().logf(kLogError, "Exception: accept() failed on port %d", listener_.port());
    services_.clock().sleepSeconds(1);
  }
  return -1;
}

// The newcomer is closed at once rather than left waiting in the kernel's
// queue with nobody to take it.
void AcceptLoop::refuseForWantOfDescriptors() {
  if (!reserve_.held()) {
    services_.clock().sleepMillis(kNoDescriptorPauseMillis);
    return;
  }
  reserve_.release();
  int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  reserve_.restore();
  if (int count = refusedLine_.add(fd >= 0 ? 1 : 0, services_.clock().now()))
    Log::instance().logf(kLogError, "%d connection(s) closed at once: no file descriptor left", count);
}

size_t AcceptLoop::firstRequestShare() const {
  try {
    return static_cast<size_t>(std::max(0, services_.config().getActiveInt("maxFirstRequestsPerAddress")));
  } catch (const Exception&) {
    return kFirstRequestsPerAddress;
  }
}

void AcceptLoop::startConnection(int fd, const std::string& address) {
  std::optional<PreProtocolPlace> place = preProtocol_.admit(fd, address, firstRequestShare());
  if (!place) {
    // Closed before anything is read: the peer learns nothing, and the
    // place stays for somebody else.
    ::close(fd);
    if (int count = beyondShareLine_.add({address}, services_.clock().now()))
      Log::instance().logf(kLogError, "%d connection(s) closed at once: more than %zu first requests at once from "
                           "one address: %s", count, firstRequestShare(), beyondShareLine_.peers().c_str());
    return;
  }
  auto socket = std::make_unique<Socket>(fd);
  // The thread gives the place back before its socket closes. Should it
  // not come to be, the socket closes first: harmless, since deadlines
  // are enforced by this thread alone.
  socket->setWriteTimeout(settings_.writeTimeoutMillis);
  startOrDrop(new TAVserver(std::move(socket), services_, std::move(*place), settings_.firstMoveMillis));
}

}  // namespace

void runAcceptLoop(ServerSocket& listener, Services& services, const AcceptSettings& settings) {
  AcceptLoop loop(listener, services, settings);
  loop.run();
}

}  // namespace tav
