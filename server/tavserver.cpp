#include "server/tavserver.h"

#include <ctime>
#include <string>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "foundation/socket.h"
#include "foundation/string.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "protocol/services.h"
#include "protocol/version.h"

namespace tav {

namespace {

std::string errorPage(int code, const std::string& reason) {
  return "<html>\n<head><title>" + reason + "</title></head>\n<body><h1>Error " + std::to_string(code) + ": " +
         reason + "</h1></body>\n</html>\n";
}

std::string accessTime(time_t now) {
  struct tm local;
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// What the client sent after the "TAVP" request line and before the
// handler existed belongs to the command protocol; the rest of the request
// line itself does not.
std::string takeReadAhead(MarkInputStream& in) {
  std::string rest;
  for (size_t n = in.buffered(); n > 0; --n) rest.push_back(static_cast<char>(in.read()));
  size_t lineEnd = rest.find('\n');
  return lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1);
}

}  // namespace

TAVserver::TAVserver(std::unique_ptr<Socket> socket, Services& services, PreProtocolPlace place,
                     int firstMoveMillis)
    : socket_(std::move(socket)), services_(services), place_(std::move(place)), firstMoveMillis_(firstMoveMillis) {}

TAVserver::~TAVserver() = default;

void TAVserver::run() {
  Log& log = Log::instance();
  try {
    if (socket_->markStream().available(firstMoveMillis_)) {
      serveFirstMover(*socket_, services_, [this] { place_.release(); });
    } else {
      place_.release();
      runCommandProtocol(*socket_, services_);
    }
  } catch (const Exception& e) {
    if (!place_.expired()) log.logf(kLogError, "Exception: %s", e.message().c_str());
  } catch (const std::exception& e) {
    if (!place_.expired()) log.logf(kLogError, "Exception: %s", e.what());
  }
  place_.release();
  log.debugText("threads", "terminated");
}

std::string notImplementedResponse() {
  std::string body = errorPage(501, "Not Implemented");
  return std::string("HTTP/1.0 501 Not Implemented\r\n") + "Server: " + kServerName + "/" + kVersion + "\r\n" +
         "Connection: close\r\n" + "Content-Length: " + std::to_string(body.size()) + "\r\n" +
         "Content-Type: text/html\r\n" + "\r\n" + body;
}

void serveFirstMover(Socket& socket, Services& services, const std::function<void()>& firstRequestRead) {
  MarkInputStream& in = socket.markStream();
  HeaderTokenizer tokens(in);
  std::string method;
  if (tokens.next(method) != HeaderTokenizer::kToken) throw Exception("method expected");
  if (String(method).equalsIgnoreCase("TAVP")) {
    std::string readAhead = takeReadAhead(in);
    firstRequestRead();
    runCommandProtocol(socket, services, readAhead);
    return;
  }
  std::string response = notImplementedResponse();
  socket.write(response.data(), response.size());
  size_t bodyBytes = errorPage(501, "Not Implemented").size();
  Log::instance().logf(kLogError, "%s - - [%s] \"%s  \" 501 %zu", socket.peerName().c_str(), accessTime(services.clock().now()).c_str(),
                       method.c_str(), bodyBytes);
}

}  // namespace tav
