/*
 * Checks request parsing and response building with no server running. Each request text goes
 * through a pipe into HTTPRequest::read, and the fields or the exception message are compared. The
 * response tests call HTTPResponse, httpDate and mimeType directly.
 */
#include "web/http_request.h"

#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "web/http_response.h"

namespace tav {
namespace {

// The request as a connection would deliver it, then its end.
HTTPRequest parse(const std::string& text) {
  // The whole text is written before anything reads it, so it has to fit the pipe's buffer, or
  // write would block for good. Closing the write end lets the reader see the end of input, which
  // cases such as the empty request need.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  MarkInputStream in(fds[0]);
  // Closes the read end also when HTTPRequest::read throws, as it does in the error cases.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fds[0]};
  return HTTPRequest::read(in);
}

// Turns the exception into a value that a table can hold; an accepted request yields a text that
// matches no expected message.
std::string error(const std::string& text) {
  try {
    parse(text);
  } catch (const Exception& e) {
    return e.message();
  }
  return "no exception";
}

TEST(HTTPRequestTest, SyntaxErrors) {
  // The rows follow the parser through a request: method, URI, protocol, line end, header colon,
  // the empty line that must close the headers, then the two headers that hold numbers.
  const std::pair<const char*, const char*> cases[] = {
      {"", "method expected"},
      {"\r\n", "method expected"},
      {"GET\r\n", "URI expected"},
      {"GET /x\r\n", "protocol expected"},
      {"GET /x HTTP/1.0 more\r\n", "EOL expected"},
      {"GET /x HTTP/1.0\r\nHost localhost\r\n\r\n", ": expected"},
      {"GET /x HTTP/1.0\r\nHost: localhost\r\n", ": expected"},
      {"POST /config/ HTTP/1.0\r\nContent-Length: many\r\n\r\n", "invalid integer <many>"},
      {"GET / HTTP/1.0\r\nIf-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n", "invalid integer <Sunday>"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error(text), message) << text;
}

TEST(HTTPRequestTest, RequestLineAndHeaders) {
  HTTPRequest request = parse(
      "get http://example.org:8080/status.html http/1.0\r\n"
      "Host: example.org:8080\r\n"
      "X-Unknown: a b  c\r\n"
      "Content-Length: 42\r\n"
      "\r\n");
  EXPECT_EQ(request.method, "get");
  EXPECT_EQ(request.uri, "http://example.org:8080/status.html");
  EXPECT_EQ(request.protocol, "http/1.0");
  EXPECT_EQ(request.host, "example.org");
  EXPECT_EQ(request.contentLength, 42);
  EXPECT_EQ(request.ifModifiedSince, 0);
}

TEST(HTTPRequestTest, AContentLengthPast32BitsIsTooLargeNotBroken) {
  const std::pair<const char*, long long> cases[] = {
      {"2147483647", 2147483647LL},
      {"2147483648", std::numeric_limits<long long>::max()},
      {"4294967296", std::numeric_limits<long long>::max()},
      {"99999999999999999999999", std::numeric_limits<long long>::max()},
      {"-4294967296", std::numeric_limits<long long>::max()},
  };
  for (const auto& [length, expected] : cases) {
    EXPECT_EQ(parse(std::string("POST /config/ HTTP/1.0\r\nContent-Length: ") + length + "\r\n\r\n").contentLength,
              expected)
        << length;
  }
  EXPECT_EQ(error("POST /config/ HTTP/1.0\r\nContent-Length: 99999999999x\r\n\r\n"), "invalid integer <99999999999x>");
}

// The second line would raise ": expected" if it were read, so the test also shows that parsing
// stops after the method.
TEST(HTTPRequestTest, OtherMethodsReadOnlyTheMethod) {
  HTTPRequest request = parse("OPTIONS * HTTP/1.0\r\nbroken header\r\n\r\n");
  EXPECT_EQ(request.method, "OPTIONS");
  EXPECT_EQ(request.uri, "");
}

TEST(HTTPRequestTest, AcceptLanguageIsSortedByQuality) {
  HTTPRequest request = parse("GET / HTTP/1.0\r\nAccept-Language: de-de, en;q=0.7, fr;q=0.85, x, 1a, it;q=0\r\n\r\n");
  const auto& entries = request.acceptLanguage.entries();
  // Six ranges go in and four stay: "x" is too short and "1a" does not start with two letters.
  // Sorting moves fr with 85 ahead of en with 70.
  ASSERT_EQ(entries.size(), 4u);
  const std::tuple<const char*, const char*, int> expected[] = {
      {"de", "DE", 100}, {"fr", "  ", 85}, {"en", "  ", 70}, {"it", "  ", 0}};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].language, std::get<0>(expected[i]));
    EXPECT_EQ(entries[i].country, std::get<1>(expected[i]));
    EXPECT_EQ(entries[i].quality, std::get<2>(expected[i]));
  }
  AcceptLanguage full;
  // The 21st call is the only one with "zz"; as it has the same quality it would go last, so "en"
  // at the back shows that it was dropped.
  for (int i = 0; i < 21; ++i) full.add(i == 20 ? "zz" : "en");
  EXPECT_EQ(full.count(), 20);
  EXPECT_EQ(full.entries().back().language, "en");
}

TEST(HTTPRequestTest, IfModifiedSince) {
  // The second row leaves out the weekday, the next two lie around the leap-year sum, and the last
  // two give 0: one for a year before 1970, one for missing seconds.
  const std::pair<const char*, time_t> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"06 Nov 1994 08:49:37 GMT", 784111777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Fri, 31 Dec 1999 23:59:59 GMT", 946684799},
      {"Thu, 01 Jan 1970 00:00:01 GMT", 1},
      {"Sun, 06 Nov 1969 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49", 0},
  };
  for (const auto& [date, seconds] : cases) {
    HTTPRequest request = parse(std::string("GET / HTTP/1.0\r\nIf-Modified-Since: ") + date + "\r\n\r\n");
    EXPECT_EQ(request.ifModifiedSince, seconds) << date;
  }
}

TEST(HTTPResponseTest, LastModifiedDate) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(HTTPResponseTest, ErrorPagesAndHeaders) {
  HTTPResponse notFound = HTTPResponse::notFound();
  EXPECT_EQ(notFound.body(),
            "<html>\n<head><title>Not Found</title></head>\n<body><h1>Error 404: Not Found</h1></body>\n</html>\n");
  EXPECT_EQ(notFound.header("1.0"),
            "HTTP/1.0 404 Not Found\r\nServer: TAVserver/1.0\r\nConnection: close\r\nContent-Length: 96\r\n"
            "Content-Type: text/html\r\n\r\n");
  HTTPResponse moved = HTTPResponse::redirect("/config/");
  // The 57 characters are the status line with 32, the Location line with 20 and the first five of
  // the Server line, which pins down their order.
  EXPECT_EQ(moved.header("1.0").substr(0, 57), "HTTP/1.0 301 Moved Permanently\r\nLocation: /config/\r\nServe");
  HTTPResponse other;
  // 299 is not in the status table, so the "OK" of a new response stays.
  other.setStatus(299);
  EXPECT_EQ(other.status(), 299);
  EXPECT_EQ(other.reason(), "OK");
}

TEST(HTTPResponseTest, MimeTypes) {
  // "mpeg" also ends "video/mpeg" and "peg" occurs only inside "mpeg", so the cases prove that an
  // extension has to match as a whole word. "JAR" finds nothing because the search respects case.
  const std::string types = "text/html\thtml htm\nimage/png png\napplication/x-jar\tjar\nvideo/mpeg mpg mpeg\n";
  EXPECT_EQ(mimeType("/a/b.png", types), "image/png");
  EXPECT_EQ(mimeType("/a/b.mpeg", types), "video/mpeg");
  EXPECT_EQ(mimeType("/a/b.JAR", types), "application/octet-stream");
  EXPECT_EQ(mimeType("/a/b.peg", types), "application/octet-stream");
  EXPECT_EQ(mimeType("/a/b.jar", types), "application/x-jar");
}

}  // namespace
}  // namespace tav
