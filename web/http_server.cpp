/*
 * Reads the method of one request and lets it decide the path of the connection. A hand-over
 * method passes the socket, with the bytes already read, to the command protocol. Otherwise the
 * request goes to the handler of its route, or is answered with 404 or 501. Handlers come back to
 * this object for readBody(), answer() and writeRaw(), which share the request and the writer that
 * run() sets up first.
 */
#include "web/http_server.h"

#include <array>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "foundation/print_writer.h"
#include "foundation/socket.h"
#include "foundation/string.h"
#include "log/log.h"
#include "web/routes.h"
#include "web/web_host.h"
#include "web/web_state.h"

namespace tav {

namespace {

// What the client sent after the "TAVP" request line and before the
// handler existed belongs to the command protocol; the rest of the request
// line itself does not.
std::string takeReadAhead(MarkInputStream& in) {
  std::string rest;
  // The count is fetched once, so only bytes already in the buffer are read and the loop does not
  // wait for the client. With " x\nabc" buffered, the result is "abc".
  for (size_t n = in.buffered(); n > 0; --n) rest.push_back(static_cast<char>(in.read()));
  size_t lineEnd = rest.find('\n');
  return lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HTTPServer::HTTPServer(Socket& socket, WebHost& host, WebState& state)
    : socket_(socket), host_(host), state_(state) {}

// Defined here because the header only declares PrintWriter, and unique_ptr needs the complete
// type to delete it.
HTTPServer::~HTTPServer() = default;

void HTTPServer::run() {
  Log& log = Log::instance();
  log.logf(6, "HTTPServer::run() start %d", socket_.fd());
  out_ = std::make_unique<PrintWriter>(socket_.fd());
  HeaderTokenizer tokens(socket_.markStream());
  // The method is read alone, since a hand-over request must not be parsed further as HTTP.
  request_.method = HTTPRequest::readMethod(tokens);
  if (const HandOver* handOver = findHandOver(request_.method)) {
    std::string readAhead = takeReadAhead(socket_.markStream());
    host_.firstRequestRead();
    host_.commandProtocol(socket_, handOver->secure, readAhead);
    return;
  }
  if (HTTPRequest::isServedMethod(request_.method)) {
    request_.readRest(tokens);
    host_.firstRequestRead();
    log.logf(6, "%s <%s> <%s> <%s>", socket_.peerName().c_str(), request_.method.c_str(), request_.uri.c_str(),
             request_.protocol.c_str());
    // This runs before the route lookup, so no handler sees such a uri. The test is for the two
    // dots anywhere, so "/a..b" is answered with 404 too.
    if (request_.uri.find("..") != std::string::npos || !request_.uri.starts_with("/")) {
      HTTPResponse response = HTTPResponse::notFound();
      answer(response);
      return;
    }
  }
  if (const Route* route = findRoute(request_.method, request_.uri)) {
    route->handler(*this);
  } else {
    HTTPResponse response = HTTPResponse::notImplemented();
    answer(response);
  }
  log.log(6, "HTTPServer::run() end");
}

void HTTPServer::answer(HTTPResponse& response) {
  if (String(request_.method).equalsIgnoreCase("HEAD")) {
    response.writeHeader(*out_, host_.version());
  } else {
    response.send(*out_, host_.version());
  }
  // Logged after sending, because send() sets the byte count the line shows.
  Log::instance().log(kLogError, accessLine(socket_.peerName(), host_.clock().now(), request_, response));
}

void HTTPServer::writeRaw(std::string_view bytes) { out_->print(bytes); }

std::optional<std::string> HTTPServer::readBody() {
  Log& log = Log::instance();
  // Checked before the casts below: a negative length would turn into a huge size. 1048576 bytes
  // are accepted, 1048577 are refused.
  if (request_.contentLength < 0 || request_.contentLength > kMaxBodyBytes) {
    log.logf(kLogError, "%s: refused a request body of %lld bytes", socket_.peerName().c_str(), request_.contentLength);
    return std::nullopt;
  }
  MarkInputStream& in = socket_.markStream();
  std::string body;
  body.reserve(static_cast<size_t>(request_.contentLength));
  // One deadline covers the whole body, so a client sending single bytes slowly does not extend
  // it.
  time_t deadline = host_.clock().now() + kBodySeconds;
  while (static_cast<long long>(body.size()) < request_.contentLength) {
    // The clock and the wait are needed only when the buffer is empty; buffered bytes are taken at
    // once.
    if (in.buffered() == 0) {
      time_t left = deadline - host_.clock().now();
      if (left <= 0 || !in.available(static_cast<int>(left) * 1000)) {
        log.logf(kLogError, "%s: the request body did not arrive in time", socket_.peerName().c_str());
        return std::nullopt;
      }
    }
    int c = in.read();
    if (c < 0) {
      log.logf(kLogError, "%s: the request body ended early", socket_.peerName().c_str());
      return std::nullopt;
    }
    body.push_back(static_cast<char>(c));
  }
  // A length of 0 gives an empty string, which differs from the nullopt of a failure.
  return body;
}

std::string decodeForm(std::string_view body) {
  std::string text;
  text.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // Only a literal "&" separates lines; "%26" is decoded below to a plain "&" within the value.
    // So "a=1%262&b=x+y" becomes "a=1&2", a line feed and "b=x y".
    if (c == '&') {
      text += '\n';
    } else if (c == '+') {
      // An incomplete or non-hexadecimal escape fails this test and its "%" is kept as it stands,
      // as in "100%".
      text += ' ';
    } else if (c == '%' && i + 2 < body.size() && hexDigit(body[i + 1]) >= 0 && hexDigit(body[i + 2]) >= 0) {
      int byte = hexDigit(body[i + 1]) * 16 + hexDigit(body[i + 2]);
      text += byte >= 128 ? '_' : static_cast<char>(byte);
      i += 2;
    } else if (c == '\r') {
      text += '\n';
      // A following line feed is skipped, so "\r\n" gives one line feed and not two.
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace tav
