/*
 * Turns the bytes of one HTTP request into an HTTPRequest, working on words from a HeaderTokenizer
 * that hands over ":" and "," as tokens of their own and reports line ends. HTTPRequest::read
 * takes the method first and goes on to readRest only for GET, HEAD or POST, so readMethod must
 * run before readRest on the same tokenizer. readRest joins the URI again, then gathers each
 * header line as a token list; four headers fill fields, the others are only logged. Bad syntax
 * leaves as an Exception, whereas a date that stops early counts as no date.
 */
#include "web/http_request.h"

#include <array>
#include <limits>

#include "config/config_item.h"
#include "foundation/exception.h"
#include "foundation/input_stream.h"
#include "foundation/string.h"
#include "log/log.h"

namespace tav {

namespace {

constexpr size_t kMaxValueTokens = 1000;

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
// Adds 32 to everything up to 96, so 'D' becomes 'd' but '1' becomes 'Q'. Only letters land in a
// to z, which lets the isLower check in AcceptLanguage::add refuse the rest; toUpper does the same
// downwards.
char toLower(char c) { return static_cast<unsigned char>(c) <= 96 ? static_cast<char>(c + 32) : c; }
char toUpper(char c) { return static_cast<unsigned char>(c) > 90 ? static_cast<char>(c - 32) : c; }

// A number past 32 bits is as large as a body can be asked to be: it is
// refused like any body that is too large, not taken for a broken header.
long long parseContentLength(const std::string& value) {
  try {
    return parseConfigInteger(value);
  } catch (const Exception&) {
    // An optional '-' and then nothing but digits means the number was merely out of range:
    // "-4294967296" gives the largest long long, while "99999999999x" or a lone "-" passes the
    // first error on.
    size_t digits = value.find_first_not_of(' ');
    if (digits != std::string::npos && value[digits] == '-') ++digits;
    if (digits == std::string::npos || digits == value.size() ||
        value.find_first_not_of("0123456789", digits) != std::string::npos) {
      throw;
    }
    return std::numeric_limits<long long>::max();
  }
}

// Reads the weight as a percentage without floating point, cut after two decimals: ";q=0.7" gives
// 70, ";q=0.857" gives 85. ";q=1" has neither a leading zero nor a point and counts as 100.
int parseQuality(std::string_view parameters) {
  if (!parameters.starts_with(";q=")) return 100;
  size_t i = 3;
  while (i < parameters.size() && parameters[i] == '0') ++i;
  if (i >= parameters.size() || parameters[i] != '.') return i > 3 ? 0 : 100;
  ++i;
  if (i >= parameters.size() || parameters[i] < '0' || parameters[i] > '9') return 0;
  int quality = 10 * (parameters[i] - '0');
  ++i;
  if (i < parameters.size() && parameters[i] >= '0' && parameters[i] <= '9') quality += parameters[i] - '0';
  return quality;
}

// A name that is not in the table gives 11, December's index, so the result can index the twelve
// entries of kDaysBefore unchecked.
int monthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i);
  }
  return 11;
}

// The tokens of the rest of a header line.
std::vector<std::string> lineTokens(HeaderTokenizer& tokens, const char* error) {
  std::vector<std::string> values;
  std::string token;
  size_t read = 0;
  for (;;) {
    HeaderTokenizer::Kind kind = tokens.next(token);
    if (kind == HeaderTokenizer::kEndOfLine) return values;
    if (kind == HeaderTokenizer::kEnd) throw Exception(error);
    // Tokens past the cap are read but dropped, so the list stays bounded and the tokenizer still
    // ends up at the next header line.
    if (read++ < kMaxValueTokens + 1) values.push_back(token);
  }
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += ' ';
    text += value;
  }
  return text;
}

}  // namespace

void AcceptLanguage::add(std::string_view token) {
  if (entries_.size() >= kMaxEntries || token.size() < 2) return;
  Entry entry;
  entry.language = {toLower(token[0]), toLower(token[1])};
  if (!isLower(entry.language[0]) || !isLower(entry.language[1])) return;
  std::string_view parameters;
  if (token.size() > 4 && (token[2] == '-' || token[2] == '_')) {
    entry.country = {toUpper(token[3]), toUpper(token[4])};
    if (!isUpper(entry.country[0]) || !isUpper(entry.country[1])) return;
    parameters = token.substr(5);
  } else {
    entry.country = "  ";
    parameters = token.substr(2);
  }
  entry.quality = parseQuality(parameters);
  // The new entry goes behind those of equal quality, so the client's order decides ties. After de
  // 100 and en 70, fr 85 stops at en and lands between them.
  auto at = entries_.begin();
  while (at != entries_.end() && at->quality >= entry.quality) ++at;
  Log::instance().debugf("AcceptLanguage", "%s%s %d", entry.language.c_str(), entry.country.c_str(), entry.quality);
  entries_.insert(at, std::move(entry));
}

bool HTTPRequest::isServedMethod(std::string_view method) {
  String m{std::string(method)};
  return m.equalsIgnoreCase("GET") || m.equalsIgnoreCase("HEAD") || m.equalsIgnoreCase("POST");
}

std::string HTTPRequest::readMethod(HeaderTokenizer& tokens) {
  std::string method;
  if (tokens.next(method) != HeaderTokenizer::kToken) throw Exception("method expected");
  return method;
}

void HTTPRequest::readRest(HeaderTokenizer& tokens) {
  std::string token;
  if (tokens.next(token) != HeaderTokenizer::kToken) throw Exception("URI expected");
  uri = token;
  HeaderTokenizer::Kind kind;
  while ((kind = tokens.next(token)) == HeaderTokenizer::kToken && token == ":") {
    uri += ":";
    if (tokens.next(token) != HeaderTokenizer::kToken) throw Exception("protocol expected");
    uri += token;
  }
  if (kind != HeaderTokenizer::kToken) throw Exception("protocol expected");
  protocol = token;
  if (tokens.next(token) != HeaderTokenizer::kEndOfLine) throw Exception("EOL expected");

  Log& log = Log::instance();
  for (;;) {
    std::string name;
    kind = tokens.next(name);
    if (kind == HeaderTokenizer::kEndOfLine) return;
    if (kind == HeaderTokenizer::kEnd) throw Exception(": expected");
    if (tokens.next(token) != HeaderTokenizer::kToken || token != ":") throw Exception(": expected");
    std::vector<std::string> values = lineTokens(tokens, ": expected");
    String key(name);
    if (key.equalsIgnoreCase("Host")) {
      host = values.empty() ? "" : values.front();
    } else if (key.equalsIgnoreCase("Accept-Language")) {
      for (const std::string& value : values) {
        if (value != ",") acceptLanguage.add(value);
      }
    } else if (key.equalsIgnoreCase("If-Modified-Since")) {
      ifModifiedSince = parseHttpDate(values);
    } else if (key.equalsIgnoreCase("Content-Length")) {
      contentLength = parseContentLength(joined(values));
    }
    log.debugf("HTTPRequest", "- <%s> <%s>", name.c_str(), joined(values).c_str());
  }
}

HTTPRequest HTTPRequest::read(MarkInputStream& in) {
  HeaderTokenizer tokens(in);
  HTTPRequest request;
  request.method = readMethod(tokens);
  if (isServedMethod(request.method)) request.readRest(tokens);
  return request;
}

time_t parseHttpDate(const std::vector<std::string>& tokens) {
  size_t i = 0;
  // A three-letter first token is taken as the weekday and skipped, with its comma if there is
  // one. A longer name such as "Sunday" is read as the day and fails as an integer.
  if (!tokens.empty() && tokens[0].size() == 3) i = tokens.size() > 1 && tokens[1] == "," ? 2 : 1;
  auto next = [&]() -> const std::string* { return i < tokens.size() ? &tokens[i++] : nullptr; };
  const std::string* day = next();
  if (!day) return 0;
  int dayOfMonth = parseConfigInteger(*day);
  const std::string* month = next();
  if (!month) return 0;
  int monthNo = monthIndex(*month);
  int fields[4] = {0, 0, 0, 0};  // year, hour, minute, second
  for (int f = 0; f < 4; ++f) {
    if (f > 1) {
      const std::string* colon = next();
      if (!colon) return 0;
    }
    const std::string* field = next();
    if (!field) return 0;
    fields[f] = parseConfigInteger(*field);
  }
  int year = fields[0];
  if (year < 1970) return 0;
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // (year - 1969) / 4 counts the leap days of earlier years; the next line adds this year's own
  // from March on. 06 Nov 1994 gives 8760 + 6 + 304 + 6 - 1 = 9075 days, and 08:49:37 adds 31777
  // seconds, together 784111777.
  long long days = (year - 1970) * 365LL + (year - 1969) / 4 + kDaysBefore[monthNo] + dayOfMonth - 1;
  if (monthNo >= 2 && year % 4 == 0) ++days;
  return static_cast<time_t>(days * 86400 + fields[1] * 3600LL + fields[2] * 60LL + fields[3]);
}

}  // namespace tav
