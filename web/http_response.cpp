/*
 * Builds one HTTP answer and writes it to the client, and works out the type and date strings that
 * go into it. The setters fill ready-made header lines, and header joins them behind the status
 * line. setFile only opens a file; send reads it and counts the bytes that accessLine logs, so
 * send has to run before accessLine. The ready-made error pages pass through error, which must set
 * the status before it builds the page, as the page text is made from it.
 */
#include "web/http_response.h"

#include <sys/stat.h>

#include <array>
#include <vector>

#include "foundation/exception.h"
#include "foundation/print_writer.h"
#include "web/http_request.h"

namespace tav {

namespace {

// Files go out in pieces this large (fewer system calls than the page size).
constexpr size_t kFilePiece = 64 * 1024;

struct StatusText {
  int code;
  const char* reason;
};

constexpr std::array kStatusTexts = {
    StatusText{200, "OK"},          StatusText{301, "Moved Permanently"}, StatusText{304, "Not Modified"},
    StatusText{400, "Bad Request"}, StatusText{403, "Forbidden"},         StatusText{404, "Not Found"},
    StatusText{409, "Conflict"},    StatusText{500, "Internal Server Error"}, StatusText{501, "Not Implemented"},
};

struct TypeByEnding {
  std::string_view ending;
  std::string_view type;
};

// Checked before the mime.types text, so these types hold whatever that text says. The dot is part
// of the ending: "/a/bjs" does not count as ".js".
constexpr std::array kTypesByEnding = {
    TypeByEnding{".html", "text/html"},
    TypeByEnding{".css", "text/css"},
    TypeByEnding{".js", "text/javascript"},
    TypeByEnding{".jar", "application/x-jar"},
    TypeByEnding{".jnlp", "application/x-java-jnlp-file"},
    TypeByEnding{".properties", "text/plain"},
};

std::string fileType(std::string_view path, std::string_view mimeTypes) {
  for (const TypeByEnding& known : kTypesByEnding) {
    if (path.ends_with(known.ending)) return std::string(known.type);
  }
  if (path.find('.') != std::string_view::npos) return mimeType(path, mimeTypes);
  return "text/plain";
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

void HTTPResponse::setStatus(int code) {
  status_ = code;
  for (const StatusText& known : kStatusTexts) {
    if (known.code == code) reason_ = known.reason;
  }
}

void HTTPResponse::setLocation(std::string_view url) { locationLine_ = "Location: " + std::string(url) + "\r\n"; }

void HTTPResponse::setContent(std::string text, std::string_view type) {
  // The length has to be taken before the text is moved into body_.
  lengthLine_ = "Content-Length: " + std::to_string(text.size()) + "\r\n";
  typeLine_ = "Content-Type: " + std::string(type) + "\r\n";
  body_ = std::move(text);
}

void HTTPResponse::setFile(const std::string& path, time_t ifModifiedSince, std::string_view mimeTypes) {
  struct stat status;
  bool known = ::stat(path.c_str(), &status) == 0;
  // A client that sends back the Last-Modified it was given has an equal time and gets 304.
  // Without the header the time is 0, so a file with a later date is sent.
  if (known && status.st_mtime <= ifModifiedSince) {
    setStatus(304);
    lengthLine_.clear();
    typeLine_.clear();
    body_.clear();
    return;
  }
  // The "e" marks the descriptor close-on-exec, so a program started by the server does not
  // inherit it. The header lines change only after the open succeeds, so a throw leaves them as
  // they were.
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) throw Exception("Cannot open " + path);
  // The file is read in large pieces of our own: a stdio buffer would only
  // add a copy, an allocation and a status call.
  std::setvbuf(file, nullptr, _IONBF, 0);
  file_.reset(file);
  fileSize_ = known ? static_cast<long long>(status.st_size) : -1;
  lengthLine_ = "Content-Length: " + std::to_string(known ? static_cast<long long>(status.st_size) : 0) + "\r\n";
  typeLine_ = "Content-Type: " + fileType(path, mimeTypes) + "\r\n";
  if (known) extraLine_ = "Last-Modified: " + httpDate(status.st_mtime) + "\r\n";
}

std::string HTTPResponse::errorPage() const {
  return "<html>\n<head><title>" + reason_ + "</title></head>\n<body><h1>Error " + std::to_string(status_) + ": " +
         reason_ + "</h1></body>\n</html>\n";
}

HTTPResponse HTTPResponse::error(int code) {
  HTTPResponse response;
  response.setStatus(code);
  response.setContent(response.errorPage(), "text/html");
  return response;
}

HTTPResponse HTTPResponse::redirect(std::string_view url) {
  HTTPResponse response = error(301);
  response.setLocation(url);
  return response;
}

HTTPResponse HTTPResponse::notFound() { return error(404); }
HTTPResponse HTTPResponse::notImplemented() { return error(501); }
HTTPResponse HTTPResponse::badRequest() { return error(400); }

std::string HTTPResponse::header(std::string_view version) const {
  // Each optional line brings its own line end or is empty and leaves no gap; the last one is the
  // blank line that ends the headers. `version` belongs to the server program, while the protocol
  // stays 1.0.
  return "HTTP/1.0 " + std::to_string(status_) + " " + reason_ + "\r\n" + locationLine_ + "Server: TAVserver/" +
         std::string(version) + "\r\n" + "Connection: close\r\n" + lengthLine_ + typeLine_ + extraLine_ + "\r\n";
}

void HTTPResponse::writeHeader(PrintWriter& out, std::string_view version) const { out.print(header(version)); }

void HTTPResponse::send(PrintWriter& out, std::string_view version) {
  // Header, text and the start of the file leave in one write: a small
  // answer then takes one segment and one system call.
  std::string head = header(version) + body_;
  // Counts body and file bytes only, not the header.
  bytesSent_ = static_cast<long long>(body_.size());
  // A file smaller than a piece is read with one call of the size its
  // Content-Length announced: no second read to find its end.
  bool small = !file_ || (fileSize_ >= 0 && fileSize_ < static_cast<long long>(kFilePiece));
  // No file needs no buffer, a small one gets exactly its size, and a large one or one of unknown
  // size gets a full piece. For an empty file both the buffer and the read are 0 bytes.
  std::vector<char> buffer(!file_ ? 0 : small ? static_cast<size_t>(fileSize_) : kFilePiece);
  size_t n = file_ ? std::fread(buffer.data(), 1, buffer.size(), file_.get()) : 0;
  head.append(buffer.data(), n);
  out.print(head);
  bytesSent_ += static_cast<long long>(n);
  if (small) return;
  // A short read means the end, so no further call follows: 150000 bytes go out as 65536, 65536
  // and 18928. A file of exactly 65536 bytes takes one more read, which returns 0.
  while (n == buffer.size() && (n = std::fread(buffer.data(), 1, buffer.size(), file_.get())) > 0) {
    out.write(buffer.data(), 0, n);
    bytesSent_ += static_cast<long long>(n);
  }
}

std::string mimeType(std::string_view path, std::string_view mimeTypes) {
  size_t dot = path.rfind('.');
  std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  // An empty text would be found at every position, so a path that ends in "." is answered here.
  if (extension.empty()) return "application/octet-stream";
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  // The search starts at 1 so that mimeTypes[at - 1] exists. Nothing is lost, since a line begins
  // with its type and not with an extension.
  for (size_t at = mimeTypes.find(extension, 1); at != std::string_view::npos;
       at = mimeTypes.find(extension, at + 1)) {
    size_t end = at + extension.size();
    bool before = isBlank(mimeTypes[at - 1]);
    bool after = end == mimeTypes.size() || isBlank(mimeTypes[end]) || mimeTypes[end] == '\n' || mimeTypes[end] == '\r';
    // In "video/mpeg mpg mpeg" the first "mpeg" follows a "/" and is passed over; the second
    // follows a blank and gives "video/mpeg".
    if (!before || !after) continue;
    size_t lineStart = mimeTypes.rfind('\n', at);
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    // The blank in front of the match lies on this same line, so an end for the type is found.
    size_t typeEnd = mimeTypes.find_first_of(" \t", lineStart);
    return std::string(mimeTypes.substr(lineStart, typeEnd - lineStart));
  }
  return "application/octet-stream";
}

std::string httpDate(time_t t) {
  // Fixed English names are used because those of strftime change with the locale; parseHttpDate
  // can read the result back.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm utc;
  ::gmtime_r(&t, &utc);
  return std::string(kDays[utc.tm_wday]) + ", " + twoDigits(utc.tm_mday) + " " + kMonths[utc.tm_mon] + " " +
         std::to_string(utc.tm_year + 1900) + " " + twoDigits(utc.tm_hour) + ":" + twoDigits(utc.tm_min) + ":" +
         twoDigits(utc.tm_sec) + " GMT";
}

std::string accessLine(std::string_view peer, time_t now, const HTTPRequest& request, const HTTPResponse& response) {
  struct tm local;
  ::localtime_r(&now, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  // For a method that is not served, URI and protocol are empty, so the quoted part is the method
  // followed by two blanks.
  return std::string(peer) + " - - [" + when + "] \"" + request.method + " " + request.uri + " " + request.protocol +
         "\" " + std::to_string(response.status()) + " " + std::to_string(response.bytesSent());
}

}  // namespace tav
