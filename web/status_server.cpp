/*
 * Answers each visitor of the status port with a redirect built from the host in its own request.
 * The accept loop in run() hands every socket to a Visitor, which owns it and calls answer() on
 * its own thread. The two sides share only the count of visitors, which limits how many exist at
 * once.
 */
#include "web/status_server.h"

#include <atomic>

#include "foundation/exception.h"
#include "foundation/print_writer.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "web/http_request.h"
#include "web/http_response.h"

namespace tav {

namespace {

// Counts Visitor objects, not running threads: the constructor raises it before start(), so the
// accept loop sees a new visitor at once.
std::atomic<int> visitors{0};

class Visitor : public Thread {
 public:
  Visitor(std::unique_ptr<Socket> socket, int mainPort, std::string version, int number)
      : socket_(std::move(socket)), mainPort_(mainPort), version_(std::move(version)), number_(number) {
    ++visitors;
  }
  ~Visitor() override { --visitors; }

 protected:
  void run() override {
    Log& log = Log::instance();
    try {
      socket_->setDrainSeconds(1);
      StatusServer::answer(*socket_, mainPort_, version_, StatusServer::kVisitorMillis);
    } catch (const Exception& e) {
      log.debugf("StatusServer", "Exception: %s", e.message().c_str());
    }
    log.debugf("StatusServer", "Status-Request %d terminated", number_);
  }

 private:
  std::unique_ptr<Socket> socket_;
  int mainPort_;
  std::string version_;
  int number_;
};

}  // namespace

StatusServer::StatusServer(int statusPort, int mainPort, std::string version)
    : statusPort_(statusPort), mainPort_(mainPort), version_(std::move(version)) {}

StatusServer::~StatusServer() = default;

void StatusServer::bind() { listener_ = std::make_unique<ServerSocket>(statusPort_); }

void StatusServer::answer(Socket& socket, int mainPort, const std::string& version, int waitMillis) {
  // Waits for the first bytes before parsing, so a silent client ends in an exception.
  if (!socket.markStream().available(waitMillis)) throw Exception("no request");
  HTTPRequest request = HTTPRequest::read(socket.markStream());
  HTTPResponse response =
      HTTPResponse::redirect("http://" + request.host + ":" + std::to_string(mainPort) + "/status.html");
  PrintWriter out(socket.fd());
  // Turns milliseconds into whole seconds; the added one keeps a wait below 1000 from becoming 0.
  // 5000 gives 6.
  out.setTimeoutSeconds(waitMillis / 1000 + 1);
  response.send(out, version);
}

void StatusServer::run() {
  Log& log = Log::instance();
  log.debugText("StatusServer", "started");
  try {
    // The caller may have called bind() already to see the error itself; otherwise a failure here
    // is logged and ends the thread.
    if (!listener_) bind();
  } catch (const Exception& e) {
    log.logf(kLogError, "Exception: %s", e.message().c_str());
    return;
  }
  for (int n = 1;; ++n) {
    try {
      std::unique_ptr<Socket> socket = listener_->accept();
      log.debugf("StatusServer", "Status-Request %d accepted", n);
      // This loop alone creates visitors, so the count cannot rise between the check and the
      // constructor. A refused socket is destroyed unanswered by the continue.
      if (visitors.load() >= kMaxVisitors) {
        log.debugf("StatusServer", "Status-Request %d refused: too many visitors", n);
        continue;
      }
      auto* visitor = new Visitor(std::move(socket), mainPort_, version_, n);
      try {
        visitor->start();
      } catch (const Exception&) {
        // Without a thread nobody else would free the visitor. Deleting it also lowers the count;
        // the outer catch logs the error and the loop goes on.
        delete visitor;
        throw;
      }
    } catch (const Exception& e) {
      log.debugf("StatusServer", "Exception: %s", e.message().c_str());
    }
  }
}

}  // namespace tav
