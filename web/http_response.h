// HTTPResponse is one answer of the web server: status line, the few
// headers it sends (every answer closes the connection), and a body that is
// a text, an open file, or both (text first). It writes itself to a
// PrintWriter. Owned by the connection's thread; the file is closed when
// the response is destroyed or the file replaced.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace tav {

class PrintWriter;
struct HTTPRequest;

class HTTPResponse {
 public:
  HTTPResponse() = default;

  // Status and reason from the server's table (200, 301, 304, 404, 501,
  // and 400 for a refused request body); another code changes the status
  // and keeps the reason.
  void setStatus(int code);
  void setLocation(std::string_view url);
  // The text is the body; the length and type lines follow it.
  void setContent(std::string text, std::string_view type);
  // Answers the file, or 304 when its modification time is not later than
  // `ifModifiedSince`. The type is found by its name, with `mimeTypes`
  // (the contents of "mime.types") for names the server does not know.
  // Throws "Cannot open %s".
  void setFile(const std::string& path, time_t ifModifiedSince, std::string_view mimeTypes);

  // "<html>..." naming the status; the body of the ready-made responses.
  std::string errorPage() const;
  static HTTPResponse redirect(std::string_view url);
  static HTTPResponse notFound();
  static HTTPResponse notImplemented();
  static HTTPResponse badRequest();
  // An error page for the status code (e.g. a CGI program that failed).
  static HTTPResponse error(int code);

  // The header block; `version` is the program's version string.
  std::string header(std::string_view version) const;
  void writeHeader(PrintWriter& out, std::string_view version) const;
  // Header, body text, then the file to its end.
  void send(PrintWriter& out, std::string_view version);

  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& body() const { return body_; }
  long long bytesSent() const { return bytesSent_; }

 private:
  int status_ = 200;
  std::string reason_ = "OK";
  std::string locationLine_;
  std::string lengthLine_;
  std::string typeLine_;
  std::string extraLine_;
  std::string body_;
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
  long long bytesSent_ = 0;
  long long fileSize_ = -1;  // of `file_` when it was opened, -1 when unknown
};

// The type a "mime.types" text gives for the path's extension (the text
// after the last "."), "application/octet-stream" when none.
std::string mimeType(std::string_view path, std::string_view mimeTypes);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time.
std::string httpDate(time_t t);

// The access-log line: peer, local time, request line, status and bytes.
std::string accessLine(std::string_view peer, time_t now, const HTTPRequest& request, const HTTPResponse& response);

}  // namespace tav
