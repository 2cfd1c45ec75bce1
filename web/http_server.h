// HTTPServer serves one connection whose client spoke first: it reads one
// request and does one thing with it by the route table (a page or file,
// the status JSON, a configuration form, a CGI program, 404 or 501), or
// hands the connection to the command protocol ("TAVP", "TAVPS"). One
// request per connection; the caller closes it. Lives on the connection's
// thread; the shared state is the host's and the WebState's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/http_request.h"
#include "web/http_response.h"

namespace tav {

class PrintWriter;
class Socket;
class WebHost;
class WebState;

class HTTPServer {
 public:
  HTTPServer(Socket& socket, WebHost& host, WebState& state);
  ~HTTPServer();

  // The whole handling of the connection. Throws the request reader's
  // errors (the caller logs them; the connection ends unanswered).
  void run();

  // Answers request() with the page or file it names (templates,
  // translations, 304, 301 for a directory, 404 for a missing file).
  // `posted` after a successful configuration form, `supportFailed` after a
  // failed support form. Throws "Cannot open %s" for a page file that
  // exists but cannot be read.
  void serve(bool posted, bool supportFailed);
  // What a successful configuration form changed ("name=value" each), for
  // the page that answers it.
  void setSavedChanges(std::vector<std::string> changes) { savedChanges_ = std::move(changes); }
  const std::vector<std::string>& savedChanges() const { return savedChanges_; }

  HTTPRequest& request() { return request_; }
  Socket& socket() { return socket_; }
  WebHost& host() { return host_; }
  WebState& state() { return state_; }

  // Writes the response (the header only for HEAD) and the access-log line.
  void answer(HTTPResponse& response);

  // Bytes written as they are (a CGI program's answer).
  void writeRaw(std::string_view bytes);

  // The request body of a POST: exactly Content-Length bytes, read with a
  // time-out. Nothing when the length is refused (below 0 or above 1 MB)
  // or the body does not arrive in time; the reason is logged.
  std::optional<std::string> readBody();

 private:
  Socket& socket_;
  WebHost& host_;
  WebState& state_;
  std::unique_ptr<PrintWriter> out_;
  HTTPRequest request_;
  std::vector<std::string> savedChanges_;
};

// The configuration form's body as lines: "&" a line feed, "+" a blank,
// "%xx" its byte ("_" for 128 and above), a carriage return a line feed.
std::string decodeForm(std::string_view body);

inline constexpr long long kMaxBodyBytes = 1 << 20;
inline constexpr int kBodySeconds = 20;

}  // namespace tav
