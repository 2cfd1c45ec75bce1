// PAM logins: the daemon hands id and password to "REVuvodAzaz -pam",
// which checks them against a PAM service configured in the test's own
// root (pam_permit or pam_deny), or to stand-ins that answer otherwise.
// The password must never show in the log or in any file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>

#include "config/config.h"
#include "process/process.h"
#include "foundation/clock.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "protocol/accounts.h"
#include "protocol/pam_login.h"
#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

constexpr const char* kPassword = "Zq8PamSecret";
constexpr const char* kNewPassword = "Yp7Changed";
constexpr const char* kAccountsPassword = "Xo6Accounts";

// Every regular file below the root that contains the text (links, such
// as those to the build's programs, are not followed).
std::vector<std::string> filesContaining(const TestRoot& root, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (readFile(entry.path().string()).find(text) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// A stand-in helper as the root's rootGatePath. Only its "-pam" mode runs
// the body: the reload's writer detection runs the helper as well.
void writePamHelper(TestRoot& root, std::string_view body) {
  root.writeStandIn("pam-helper", "#!/bin/sh\n[ \"$1\" = -pam ] || exit 0\n" + std::string(body));
  root.addConfig("rootGatePath " + root.standInDir() + "/pam-helper");
}

class PamLogin : public DaemonTest {
 protected:
  // A PAM configuration directory of the root whose "tavserver" service
  // runs the module for both stacks; the helper reads it through
  // TAV_PAM_CONFDIR because it does not run set-user-id here.
  void startWithPamModule(const char* module, std::vector<std::string> config = {}) {
    std::string dir = root_.path() + "/pam.d";
    writeFile(dir + "/tavserver", std::string("auth required ") + module + "\naccount required " + module + "\n");
    root_.addConfig("PAM on");
    for (std::string& line : config) root_.addConfig(std::move(line));
    startDaemon(DaemonSettings{.env = {"TAV_PAM_CONFDIR=" + dir}});
  }

  std::string encrypted(const std::string& accountLine) {
    std::smatch match;
    std::string file = readFile(root_.accountsFile());
    EXPECT_TRUE(std::regex_search(file, match, std::regex(accountLine + ":([./0-9A-Za-z]{11}):\n"))) << file;
    return match.size() > 1 ? match[1].str() : "";
  }
};

TEST_F(PamLogin, PamAcceptsAndThePasswordIsNowhere) {
  ASSERT_EQ(runProgram(buildProgram("ROVododoro"), {"alice"}, root_, std::string(kAccountsPassword) + "\n").status, 0);
  std::string before = encrypted("alice");
  startWithPamModule("pam_permit.so", {"debug PAM4TAVserver Process", "logLevel 9", "anonymousUse off"});
  {
    CommandClient client = enteredClient(3);
    EXPECT_EQ(client.reply("noop"), "ERR Anonymous use is not permitted.");
    EXPECT_EQ(client.reply(std::string("login alice ") + kPassword), "OK LOGIN completed");
    EXPECT_EQ(client.reply("noop"), "OK ");
    // PAM does not hold the server's accounts: the file entry still changes.
    EXPECT_EQ(client.reply(std::string("changePassword ") + kNewPassword), "OK ");
  }
  EXPECT_NE(before, encryptPassword(kNewPassword));
  EXPECT_EQ(encrypted("alice"), encryptPassword(kNewPassword));
  daemon().stop();

  std::string log = daemon().output();
  EXPECT_NE(log.find("PAM4TAVserver authenticating <alice>"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(" L3 authenticated\n"))) << log;
  EXPECT_NE(log.find("login alice xxxx"), std::string::npos);
  for (const char* secret : {kPassword, kNewPassword, kAccountsPassword})
    EXPECT_EQ(filesContaining(root_, secret), std::vector<std::string>{}) << secret;
}

TEST_F(PamLogin, PamRefusesAndTheConnectionStaysAnonymous) {
  startWithPamModule("pam_deny.so", {"logLevel 9"});
  CommandClient client = enteredClient(4);
  EXPECT_EQ(client.reply(std::string("login alice ") + kPassword), "ERR Could not authenticate with PAM");
  EXPECT_EQ(client.reply(std::string("changePassword ") + kNewPassword), "ERR Not logged in.");
  client.close();
  daemon().stop();
  EXPECT_NE(daemon().output().find("REVuvodAzaz: PAM authentication failed"), std::string::npos);
  EXPECT_EQ(filesContaining(root_, kPassword), std::vector<std::string>{});
}

TEST_F(PamLogin, AtLevelTwoOrBelowNoHelperRuns) {
  writePamHelper(root_, "touch '" + root_.path() + "/helper.ran'\necho authenticated\n");
  startWithPamModule("pam_deny.so");
  CommandClient client = enteredClient(2);
  EXPECT_EQ(client.reply(std::string("login alice ") + kPassword), "OK LOGIN completed");
  EXPECT_EQ(client.reply(std::string("changePassword ") + kNewPassword), "ERR Not logged in.");
  EXPECT_FALSE(fileExists(root_.path() + "/helper.ran"));
}

// A stand-in helper that keeps its arguments and input and answers as the
// file "helper.mode" says.
TEST_F(PamLogin, OnlyTheMarkWithResultZeroLogsIn) {
  std::string dir = root_.path();
  writePamHelper(root_, "d='" + dir + "'\n" +
                            "printf '%s\\n' \"$@\" > \"$d/helper.args\"\n"
                            "cat > \"$d/helper.stdin\"\n"
                            "case $(cat \"$d/helper.mode\") in\n"
                            "  ok) echo 'REVuvodAzaz: checking'; echo authenticated ;;\n"
                            "  fails) echo authenticated; exit 1 ;;\n"
                            "  other) echo welcome ;;\n"
                            "  silent) ;;\n"
                            "  killed) echo authenticated; kill -9 $$ ;;\n"
                            "esac\n");
  startWithPamModule("pam_deny.so");
  struct Case {
    const char* mode;
    bool logsIn;
  };
  for (Case c :
       {Case{"fails", false}, Case{"other", false}, Case{"silent", false}, Case{"killed", false}, Case{"ok", true}}) {
    writeFile(dir + "/helper.mode", std::string(c.mode) + "\n");
    CommandClient client = enteredClient(4);
    EXPECT_EQ(client.reply("login bob%3Ax pass%20word"),
              c.logsIn ? "OK LOGIN completed" : "ERR Could not authenticate with PAM")
        << c.mode;
    EXPECT_EQ(client.reply("changePassword other"), c.logsIn ? "OK " : "ERR Not logged in.") << c.mode;
    EXPECT_EQ(readFile(dir + "/helper.args"), "-pam\n");
    EXPECT_EQ(readFile(dir + "/helper.stdin"), "bob:x\npass word\n");
  }
}

TEST_F(PamLogin, AnIdOrPasswordOfSeveralLinesNeverReachesTheHelper) {
  writePamHelper(root_, "touch '" + root_.path() + "/helper.ran'\necho authenticated\n");
  startWithPamModule("pam_permit.so");
  CommandClient client = enteredClient(4);
  EXPECT_EQ(client.reply("login alice%0Aroot pw"), "ERR Could not authenticate with PAM");
  EXPECT_EQ(client.reply("login alice pw%0Aextra"), "ERR Could not authenticate with PAM");
  EXPECT_FALSE(fileExists(root_.path() + "/helper.ran"));
}

TEST_F(PamLogin, AMissingHelperRefuses) {
  startWithPamModule("pam_permit.so", {"rootGatePath " + root_.path() + "/no-such-helper"});
  CommandClient client = enteredClient(3);
  EXPECT_EQ(client.reply(std::string("login alice ") + kPassword), "ERR Could not authenticate with PAM");
}

// Each reading of the time moves it on by more than the line time-out, so
// the first quiet poll slice already counts as 30 seconds.
class HastyClock : public Clock {
 public:
  time_t now() const override { return seconds_ += 31; }
  void sleepSeconds(int) override {}
  void sleepMillis(int) override {}

 private:
  mutable std::atomic<time_t> seconds_{1700000000};
};

// In-process: the line time-out is measured on the clock of the given
// process services, which the command handler takes from its own services.
TEST(PamLoginCheck, AQuietHelperIsStoppedAndRefuses) {
  TestRoot root;
  writePamHelper(root, "exec sleep 20\n");
  root.exportEnvironment();
  Config config("");
  Log::instance().open(false);
  HastyClock clock;
  auto started = std::chrono::steady_clock::now();
  try {
    checkPamLogin(config, "alice", kPassword, ProcessServices{&Log::instance(), &clock, 50});
    ADD_FAILURE() << "a quiet helper was taken for a success";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Could not authenticate with PAM");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  Log::instance().close();
  // The helper was this process's only child: it is gone and reaped.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::string log = readFile(root.logDir() + "/log");
  EXPECT_NE(log.find("pam-helper -pam: timeout"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace tav::e2e
