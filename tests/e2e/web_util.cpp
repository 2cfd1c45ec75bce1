/*
 * Speaks HTTP to the daemon over a raw CommandClient and cuts the answers apart. get() and
 * postForm() only build the request text; fetch() opens a new connection for each request, and the
 * answer stays one string that the last three functions search.
 */
#include "tests/e2e/web_util.h"

#include <filesystem>

namespace tav::e2e {

void installWebRoot(const TestRoot& root) {
  std::filesystem::copy(TAV_SOURCE_DIR "/web/root", root.httpDir(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

std::string fetch(int port, std::string_view request, int millis) {
  CommandClient client(port);
  client.sendRaw(request);
  // Reads at most 64 MiB.
  return client.readBytes(64 << 20, millis);
}

std::string get(int port, std::string_view uri, std::string_view headers) {
  return fetch(port, "GET " + std::string(uri) + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                         std::string(headers) + "\r\n");
}

std::string postForm(int port, std::string_view uri, std::string_view form) {
  return fetch(port, "POST " + std::string(uri) + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
                         "\r\n\r\n" + std::string(form));
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string headerValue(const std::string& answer, std::string_view name) {
  // The + 2 keeps the line end of the last header, so each value has one after it. Without a blank
  // line npos + 2 wraps to 1 and no header is found.
  std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  // The leading line end ties the name to the start of a line; its case must match.
  std::string key = "\r\n" + std::string(name) + ": ";
  size_t at = head.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return head.substr(at, head.find("\r\n", at) - at);
}

std::string body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace tav::e2e
