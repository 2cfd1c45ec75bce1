// HTTPRequest is one parsed HTTP/1.0 request: the request line and the few
// headers the server uses (Host, Accept-Language, If-Modified-Since,
// Content-Length). It is read from a connection's MarkInputStream; the POST
// body is left unread. A plain value owned by the connection's thread.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class HeaderTokenizer;
class MarkInputStream;

// The languages of an Accept-Language header, best first.
class AcceptLanguage {
 public:
  struct Entry {
    std::string language;  // two lower-case letters
    std::string country;   // two upper-case letters, or "  " for none
    int quality = 100;
  };
  static constexpr size_t kMaxEntries = 20;

  // Adds one language range such as "de-de" or "en;q=0.7"; tokens shorter
  // than two bytes, with other than letters, or past the 20th are ignored.
  void add(std::string_view token);
  const std::vector<Entry>& entries() const { return entries_; }
  int count() const { return static_cast<int>(entries_.size()); }

  // The language chosen for the page; empty until chosen.
  std::string language;
  std::string country;

 private:
  std::vector<Entry> entries_;
};

struct HTTPRequest {
  std::string method;
  std::string uri;  // as sent, not decoded
  std::string protocol;
  std::string host;  // without the port; empty when absent
  AcceptLanguage acceptLanguage;
  // Past 32 bits (either sign): the largest long long, a body too large.
  long long contentLength = 0;
  time_t ifModifiedSince = 0;  // 0 when absent or not understood

  // True for GET, HEAD and POST (any letter case): the methods whose
  // request line and headers are read.
  static bool isServedMethod(std::string_view method);

  // Reads the first token; throws "method expected" when it is no word.
  static std::string readMethod(HeaderTokenizer& tokens);
  // Reads the rest of the request line and the headers after readMethod.
  // Throws "URI expected", "protocol expected", "EOL expected",
  // ": expected", or the integer rule's error for a bad Content-Length.
  void readRest(HeaderTokenizer& tokens);
  // The whole request; for a method other than GET, HEAD and POST only
  // the method is read.
  static HTTPRequest read(MarkInputStream& in);
};

// The RFC 1123 date of If-Modified-Since read from its tokens (the zone is
// not read) as seconds since 1970; 0 when the seconds were not reached or
// the year is before 1970. Throws the integer rule's error for a field
// that is no number.
time_t parseHttpDate(const std::vector<std::string>& tokens);

}  // namespace tav
