// The two POST routes: the configuration editor's form and CGI programs.

#include <poll.h>
#include <sys/stat.h>

#include "config/config.h"
#include "foundation/exception.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "process/process.h"
#include "web/editor.h"
#include "web/http_server.h"
#include "web/routes.h"
#include "web/web_host.h"
#include "web/web_state.h"

namespace tav {

namespace {

constexpr const char* kRefusedNote = "<font color=\"#FF0000\">Too many wrong passwords: wait a minute</font>";
// The 16 bytes of the status line count too, which leaves 1048560 for what the program prints.
constexpr size_t kMaxCgiOutput = 1 << 20;
// Limit for one poll, not for the whole run: it starts again each turn, so a long job goes on
// while it prints or takes input.
constexpr int kCgiQuietMillis = 60000;

// The editor values and notes of a form live until its page is served.
class EditorReset {
 public:
  explicit EditorReset(Config& config) : config_(config) {}
  ~EditorReset() {
    config_.resetEditor();
    config_.clearMessages();
  }

 private:
  Config& config_;
};

// Applies the form; false when it failed (the reason is logged and, for
// the password, noted on the page).
bool applyForm(HTTPServer& server, const std::string& form) {
  Config& config = server.host().config();
  PasswordAttempts& attempts = server.state().passwordAttempts;
  const std::string& peer = server.socket().peerName();
  time_t now = server.host().clock().now();
  Log& log = Log::instance();
  if (attempts.refused(peer, now)) {
    log.logf(kLogError, "%s: editor password refused unchecked after too many wrong ones, the right one too",
             peer.c_str());
    config.setMessage(config.indexOf("password"), kRefusedNote);
    return false;
  }
  try {
    // post() reports failure by throwing, so succeed() is reached only when the form was applied.
    post(config, form);
    attempts.succeed(peer);
    return true;
  } catch (const Exception& e) {
    log.logf(kLogToolOutput, "HTTPServer::run(): %s", e.message().c_str());
    // Told apart by the exact message text: other failures do not count as a wrong password, and
    // rewording the exception would end the counting.
    if (e.message() == "Invalid password" && attempts.fail(peer, now))
      log.logf(kLogError, "%s: too many wrong editor passwords, refused for a minute, the right one too",
               peer.c_str());
    return false;
  }
}

// The items whose configured value the form changed, as "name=value".
std::vector<std::string> changedItems(const std::vector<ConfigItem>& before, const std::vector<ConfigItem>& after) {
  std::vector<std::string> changes;
  // Items are paired by position, so both lists must keep the same order. The password is skipped
  // to keep its value out of the saved changes. A port going from 80 to 8080 gives "portNo=8080".
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    std::string value = valueText(after[i].configuredValue);
    if (after[i].name != "password" && valueText(before[i].configuredValue) != value)
      changes.push_back(after[i].name + "=" + value);
  }
  return changes;
}

}  // namespace

// Applies the form under the post mutex and lets serve() build the answer while the editor values
// are still set. A form that fails gets a page too; an unreadable body is a bad request and
// changes nothing.
void postConfiguration(HTTPServer& server) {
  HTTPRequest& request = server.request();
  Log::instance().logf(kLogConnection, "POST %s", request.uri.c_str());
  // The body is read before the lock: a slow client holds up nobody.
  std::optional<std::string> body = server.readBody();
  if (!body) {
    HTTPResponse response = HTTPResponse::badRequest();
    server.answer(response);
    return;
  }
  std::string form = decodeForm(*body);
  Config& config = server.host().config();
  std::lock_guard lock(server.state().postMutex);
  // Declared after the lock and so destroyed before it: the editor is cleared once serve() has
  // used its values, but before the next post can get in.
  EditorReset reset(config);
  bool support = request.uri.find("/support.html") != std::string::npos;
  std::vector<ConfigItem> before = config.items();
  bool posted = applyForm(server, form);
  if (posted) server.setSavedChanges(changedItems(before, config.items()));
  // The page is then looked up at the web root, so "/config/support.html" becomes "/support.html".
  // That path is no longer below "/config/", which is why serve() is told of the failure
  // separately.
  if (!posted && support) request.uri = "/support.html";
  if (posted && support) {
    // Errors of priority 100 and above stay, the same bound from which the status page asks for a
    // reload.
    config.clearErrorIf([](const ConfigError& error) { return error.priority <= 99; });
  } else if (posted) {
    // The reload puts the editor values back; the page still shows the
    // password just typed.
    int index = config.indexOf("password");
    std::string typed = valueText(config.item(index).editorValue);
    server.host().requestReload();
    config.setEditorText(index, typed);
  }
  server.serve(posted, !posted && support);
}

// Feeds the body to the program and collects its output in one poll loop, so neither side can
// block the other on a full pipe. Nothing is sent until the program has ended, which leaves room
// to answer 500 instead.
void postCgi(HTTPServer& server) {
  HTTPRequest& request = server.request();
  Log& log = Log::instance();
  log.logf(kLogConnection, "POST2 %s", request.uri.c_str());
  std::string program = server.host().cgiDir() + "/" + request.uri;
  while (program.size() > 1 && program.back() == '/') program.pop_back();
  struct stat status;
  if (::stat(program.c_str(), &status) != 0) {
    HTTPResponse response = HTTPResponse::notImplemented();
    server.answer(response);
    return;
  }
  std::optional<std::string> body = server.readBody();
  if (!body) {
    HTTPResponse response = HTTPResponse::badRequest();
    server.answer(response);
    return;
  }
  Process child(program);
  child.logCommandLine();
  child.start({}, true);
  // The program's output follows directly, so the headers and the blank line after them have to
  // come from the program.
  std::string output = "HTTP/1.0 200 OK\n";
  size_t written = 0;
  bool tooLong = false;
  bool silent = false;
  for (int turn = 0;; ++turn) {
    log.debugf("POST2", "i = %zu %d", written, turn);
    // Closing the input is how the program learns that the body has ended. An empty body closes it
    // on the first turn, as 0 equals 0.
    if (written == body->size() && child.inputDescriptor() >= 0) child.closeInput();
    struct pollfd waits[2] = {{child.outputDescriptor(), POLLIN, 0}, {child.inputDescriptor(), POLLOUT, 0}};
    int ready = ::poll(waits, child.inputDescriptor() >= 0 ? 2 : 1, kCgiQuietMillis);
    if (ready <= 0) {
      silent = ready == 0;
      break;
    }
    if (waits[0].revents) {
      char buffer[4096];
      ssize_t n = child.readOutput(buffer, sizeof buffer);
      log.debugf("POST2", "n = %zd", n);
      if (n <= 0) break;
      if (output.size() + static_cast<size_t>(n) > kMaxCgiOutput) {
        tooLong = true;
        break;
      }
      output.append(buffer, static_cast<size_t>(n));
      log.debugText("POST2", "*");
    }
    if (child.inputDescriptor() >= 0 && (waits[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = child.writeInput(body->data() + written, body->size() - written);
      // A program that stops reading has not failed: the rest of the body is dropped by counting
      // it as written, and its output is still collected.
      if (n <= 0) {
        child.closeInput();
        written = body->size();
      } else {
        written += static_cast<size_t>(n);
      }
    }
  }
  // A program that floods or stays silent is stopped, not waited for.
  int result = tooLong || silent ? child.terminate() : child.getResult();
  if (tooLong || silent || result != 0) {
    log.logf(kLogError, "POST2 %s failed: %s", request.uri.c_str(),
             tooLong ? "too much output" : silent ? "no output for 60 seconds" : ("exit " + std::to_string(result)).c_str());
    HTTPResponse response = HTTPResponse::error(500);
    server.answer(response);
    return;
  }
  server.writeRaw(output);
  HTTPResponse logged;
  Log::instance().log(kLogError, accessLine(server.socket().peerName(), server.host().clock().now(), request, logged));
  log.log(kLogConnection, "POST2 end");
}

}  // namespace tav
