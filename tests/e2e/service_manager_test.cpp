// The daemon under a service manager: SIGUSR1 reloads the configuration as
// the editor's reload does, and with NOTIFY_SOCKET it reports readiness,
// reloads and its status the way systemd's notify protocol expects.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

std::string maxOpenConnectionsShown(int port) {
  std::string json = body(get(port, "/status.json"));
  std::string key = "\"maxOpenConnections\": ";
  size_t at = json.find(key);
  return at == std::string::npos ? "" : json.substr(at + key.size(), json.find(',', at) - at - key.size());
}

class ReloadSignal : public DaemonTest {};

TEST_F(ReloadSignal, Sigusr1ReloadsOnceNoCommandConnectionIsOpen) {
  startDaemon();
  EXPECT_EQ(maxOpenConnectionsShown(daemon().port()), "10");
  root_.setConfig({"maxOpenConnections 7"});
  root_.writeConfig(daemon().port());

  CommandClient client = enteredClient();
  ::kill(daemon().pid(), SIGUSR1);
  ASSERT_TRUE(daemon().waitForOutput("sigUsr1Handler: reload pending until no command connection is open"));
  EXPECT_EQ(maxOpenConnectionsShown(daemon().port()), "10") << "not while a command connection is open";

  client.close();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string shown;
  while ((shown = maxOpenConnectionsShown(daemon().port())) != "7" && millisLeft(deadline) > 0) usleep(20000);
  EXPECT_EQ(shown, "7") << daemon().output();

  root_.setConfig({"maxOpenConnections 5"});
  root_.writeConfig(daemon().port());
  ::kill(daemon().pid(), SIGUSR1);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((shown = maxOpenConnectionsShown(daemon().port())) != "5" && millisLeft(deadline) > 0) usleep(20000);
  EXPECT_EQ(shown, "5") << "at once without a command connection";
  EXPECT_NE(daemon().output().find("sigUsr1Handler: reloading the configuration"), std::string::npos);
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + path);
  }
  ~NotifySocket() { ::close(fd_); }

  // The next message that contains the text; every message read is kept.
  bool waitFor(std::string_view text, int millis = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
      struct pollfd wait = {fd_, POLLIN, 0};
      if (::poll(&wait, 1, millisLeft(deadline)) <= 0) return false;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      std::string message(buffer, static_cast<size_t>(n));
      messages_ += message + "\n--\n";
      if (message.find(text) != std::string::npos) return true;
    }
  }
  const std::string& messages() const { return messages_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::string messages_;
};

class ServiceNotification : public DaemonTest {};

TEST_F(ServiceNotification, ReportsReadinessStatusAndReloads) {
  NotifySocket notify(root_.path() + "/notify");
  DaemonSettings settings;
  settings.env = {"NOTIFY_SOCKET=" + root_.path() + "/notify"};
  startDaemon(settings);
  ASSERT_TRUE(notify.waitFor("READY=1")) << notify.messages();
  EXPECT_NE(notify.messages().find("STATUS=0 command connections; writer 1 free; writer 2 free"), std::string::npos)
      << notify.messages();

  CommandClient client = enteredClient();
  EXPECT_TRUE(notify.waitFor("STATUS=1 command connection; writer 1 free; writer 2 free")) << notify.messages();
  client.close();
  EXPECT_TRUE(notify.waitFor("STATUS=0 command connections;")) << notify.messages();

  ::kill(daemon().pid(), SIGUSR1);
  EXPECT_TRUE(notify.waitFor("RELOADING=1")) << notify.messages();
  EXPECT_TRUE(notify.waitFor("READY=1")) << notify.messages();
}

TEST_F(ServiceNotification, AConfigurationErrorShowsInTheStatus) {
  NotifySocket notify(root_.path() + "/notify");
  root_.addConfig("noSuchKey 1");
  DaemonSettings settings;
  settings.env = {"NOTIFY_SOCKET=" + root_.path() + "/notify"};
  startDaemon(settings);
  ASSERT_TRUE(notify.waitFor("READY=1")) << notify.messages();
  EXPECT_NE(notify.messages().find("; configuration error: Error in "), std::string::npos) << notify.messages();
  EXPECT_NE(notify.messages().find("unknown symbol"), std::string::npos) << notify.messages();
}

}  // namespace
}  // namespace tav::e2e
