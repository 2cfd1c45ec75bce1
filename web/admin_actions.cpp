/*
 * Answers two web forms that act on the running server: one cancels a job, the other puts a writer
 * back in service. Each handler reads the form, checks the password and only then looks at the
 * number and calls the host. A helper that fails has already sent the answer, so the handler must
 * simply return, or the request would be answered twice. Wrong passwords are counted by peer in
 * the shared server state, so tries on either form add up.
 */
#include "web/admin_actions.h"

#include <cstdlib>

#include "config/config.h"
#include "engine/jobs/job_registry.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "web/http_server.h"
#include "web/config_html.h"
#include "web/page_text.h"
#include "web/web_host.h"
#include "web/web_state.h"

namespace tav {

namespace {

// A short page that says what happened and leads back.
void answerPage(HTTPServer& server, int status, const std::string& message, const std::string& back) {
  // The message is escaped, but back goes into the page as it is, so callers pass fixed paths.
  // Only a 200 page leads back by itself after two seconds; a refusal stays until the reader
  // follows the link.
  HTTPResponse response;
  response.setStatus(status);
  std::string text = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  if (status == 200) text += "<meta http-equiv=\"Refresh\" content=\"2; url=" + back + "\">\n";
  text += "<title>TAVserver</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"/default.css\">\n</head>\n"
          "<body>\n<main>\n<p class=\"lead\">" + escapeHtml(message) + "</p>\n<p><a href=\"" + back + "\">" +
          (back == "/status.html" ? "Back to the status" : "Back to the writers") + "</a></p>\n</main>\n</body>\n</html>\n";
  response.setContent(std::move(text), "text/html");
  server.answer(response);
}

// The form of a POST; none (and a 400 answer) when its body does not come.
std::optional<std::string> readForm(HTTPServer& server) {
  Log::instance().logf(kLogConnection, "POST %s", server.request().uri.c_str());
  std::optional<std::string> body = server.readBody();
  if (!body) {
    HTTPResponse response = HTTPResponse::badRequest();
    server.answer(response);
    return std::nullopt;
  }
  return decodeForm(*body);
}

// True when the password is right; otherwise the refusal is answered.
bool passwordAccepted(HTTPServer& server, const std::string& form, const std::string& back) {
  switch (checkEditorPassword(server, formValue(form, "password"))) {
    case PasswordCheck::kAccepted:
      return true;
    case PasswordCheck::kLocked:
      answerPage(server, 403, "Too many wrong passwords: wait a minute", back);
      return false;
    case PasswordCheck::kWrong:
      break;
  }
  answerPage(server, 403, "Invalid password", back);
  return false;
}

// A positive decimal number, or 0.
int formNumber(const std::string& text) {
  // Nine digits at most keep the value within an int, so atoi cannot overflow. "", "-3" and "12a"
  // all give 0.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(text.c_str());
}

}  // namespace

PasswordCheck checkEditorPassword(HTTPServer& server, const std::string& typed) {
  PasswordAttempts& attempts = server.state().passwordAttempts;
  const std::string& peer = server.socket().peerName();
  time_t now = server.host().clock().now();
  Log& log = Log::instance();
  // This comes before the password is compared, so a locked peer is turned away even with the
  // right one and learns nothing from its guesses.
  if (attempts.refused(peer, now)) {
    log.logf(kLogError, "%s: editor password refused after too many wrong ones", peer.c_str());
    return PasswordCheck::kLocked;
  }
  std::optional<std::string> stored = server.host().config().storedPassword();
  // Without a stored password nothing typed is accepted, and the try counts as a wrong one.
  if (stored && *stored == typed) {
    attempts.succeed(peer);
    return PasswordCheck::kAccepted;
  }
  // The log gets a line only when fail returns true, not for every wrong password.
  if (attempts.fail(peer, now)) log.logf(kLogError, "%s: too many wrong editor passwords, refused for a minute", peer.c_str());
  return PasswordCheck::kWrong;
}

// Expects lines of key=value and compares only at a line's start, so a key inside another value is
// not found. In "password=x\njob=12" the key job matches at position 11 and gives "12". The first
// match wins; a missing key and an empty value both give "".
std::string formValue(const std::string& form, const std::string& key) {
  std::string prefix = key + "=";
  for (size_t line = 0; line < form.size();) {
    size_t end = form.find('\n', line);
    if (end == std::string::npos) end = form.size();
    if (form.compare(line, prefix.size(), prefix) == 0) return form.substr(line + prefix.size(), end - line - prefix.size());
    line = end + 1;
  }
  return {};
}

void postJobCancel(HTTPServer& server) {
  const std::string back = "/status.html";
  std::optional<std::string> form = readForm(server);
  if (!form || !passwordAccepted(server, *form, back)) return;
  int number = formNumber(formValue(*form, "job"));
  // The three results become status 200, 409 and 404; the last is answered after the switch.
  switch (server.host().jobs().requestCancel(number)) {
    case JobRegistry::CancelResult::kCancelled:
      Log::instance().logf(kLogCommand, "job %d cancelled from the web by %s", number, server.socket().peerName().c_str());
      answerPage(server, 200, "Job " + std::to_string(number) + " is cancelled.", back);
      return;
    case JobRegistry::CancelResult::kNotWaiting:
      answerPage(server, 409, "Job " + std::to_string(number) + " is being written and cannot be stopped.", back);
      return;
    case JobRegistry::CancelResult::kNoSuchJob:
      break;
  }
  answerPage(server, 404, "There is no running job " + std::to_string(number) + ".", back);
}

void postWriterService(HTTPServer& server) {
  const std::string back = "/config/writers.html";
  std::optional<std::string> form = readForm(server);
  if (!form || !passwordAccepted(server, *form, back)) return;
  int writer = formNumber(formValue(*form, "writer"));
  // The form counts writers from 1 and putInService from 0, so writer 1 is passed on as 0. Text
  // that is no number arrives here as 0 and gets the 404 too.
  if (writer < 1 || writer > static_cast<int>(server.host().config().writers().size())) {
    answerPage(server, 404, "There is no writer " + std::to_string(writer) + ".", back);
    return;
  }
  server.host().putInService(writer - 1);
  answerPage(server, 200, "Writer " + std::to_string(writer) + " is back in service.", back);
}

}  // namespace tav
