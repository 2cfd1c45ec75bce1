// Every page of the shipped web root loaded from the running daemon by a
// real browser (headless Chromium), in English and German. A page fails on
// an HTTP error of itself or of anything it loads, a script error, and an
// <i18n> key or a variable left in what the browser shows. Screenshots go
// to the build tree (web-screenshots/) for a person to look at.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <regex>
#include <thread>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/store_test_util.h"
#include "tests/e2e/web_util.h"

extern char** environ;

namespace tav::e2e {
namespace {

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Visit {
  std::string dom;
  std::string log;  // the browser's own log (console messages among it)
};

// One headless browser run: the page's DOM after loading, and a screenshot.
// With `settleMillis` the browser waits that long (in its own virtual time)
// for what the page does after loading, such as a form it submits.
Visit visit(const std::string& browser, const std::string& url, const std::string& language,
            const std::string& screenshot, const std::string& scratch, int settleMillis = 0) {
  std::filesystem::create_directories(std::filesystem::path(screenshot).parent_path());
  std::string profile = scratch + "/profile-" + language;
  std::filesystem::remove_all(profile);
  std::vector<std::string> args = {browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--window-size=1280,900",
                                   "--enable-logging=stderr",
                                   "--v=0",
                                   "--lang=" + language,
                                   "--accept-lang=" + language,
                                   "--screenshot=" + screenshot,
                                   "--dump-dom",
                                   url};
  if (settleMillis > 0) args.insert(args.end() - 1, "--virtual-time-budget=" + std::to_string(settleMillis));
  // The browser's sandbox refuses to start as root; as anyone else it stays on.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string domFile = scratch + "/dom.html";
  std::string logFile = scratch + "/browser.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, domFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << browser;
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(logFile);
  return Visit{readFile(domFile), readFile(logFile)};
}

// What is wrong with a visit: the access-log lines of the daemon during it
// (the page and every resource) and what the browser saw.
std::vector<std::string> problems(const Visit& seen, const std::string& accessLog) {
  std::vector<std::string> found;
  std::regex answered("\"(GET|HEAD|POST) ([^ ]*) [^\"]*\" ([0-9]{3}) ");
  for (std::sregex_iterator it(accessLog.begin(), accessLog.end(), answered), end; it != end; ++it) {
    if (std::stoi((*it)[3]) >= 400) found.push_back("HTTP " + (*it)[3].str() + " for " + (*it)[2].str());
  }
  std::regex console("CONSOLE\\([0-9]+\\)\\] \"([^\"]*)\"");
  for (std::sregex_iterator it(seen.log.begin(), seen.log.end(), console), end; it != end; ++it)
    found.push_back("script: " + (*it)[1].str());
  if (seen.log.find("Uncaught") != std::string::npos) found.push_back("script: an uncaught error");
  if (seen.dom.find("</body>") == std::string::npos) found.push_back("no page was shown");
  for (const char* leftOver : {"i18n>", "colorTable"}) {
    if (seen.dom.find(leftOver) != std::string::npos) found.push_back(std::string("untranslated: ") + leftOver);
  }
  std::smatch variable;
  if (std::regex_search(seen.dom, variable, std::regex("@[A-Za-z.+-]+@"))) found.push_back("variable: " + variable.str());
  return found;
}

class BrowserTest : public DaemonTest {
 protected:
  void SetUp() override {
    browser_ = findOnPath("chromium");
    ASSERT_FALSE(browser_.empty()) << "chromium is not installed (scripts/setup installs it)";
    installWebRoot(root_);
    writeFile(root_.configDir() + "/password", "secret");
    writeFile(root_.logDir() + "/sessions",
              "20261220 09:00:00 alice@10.0.0.7       00:00:01 00:05:00 734003200 S OK_cdrecord_success\n"
              "20261220 10:30:00 bob@10.0.0.9         00:00:01 00:02:00 1048576 S OK_cdrecord_success\n"
              "20261220 11:15:00 carol@10.0.0.12      00:00:01 00:01:00 0 S no_medium_inserted\n");
  }

  // The daemon starts at the first page, so a test can configure it first.
  Daemon& running() {
    if (!daemon_) startDaemon();
    return daemon();
  }

  // Loads the page in both languages; the failures list what is wrong.
  void check(const std::string& uri, int settleMillis = 0) {
    std::string name = uri == "/" ? "index" : uri.substr(1);
    for (char& c : name) {
      if (c == '/' || c == '?' || c == '=') c = '_';
    }
    for (const char* language : {"en", "de"}) {
      std::string before = running().output();
      std::string shot = buildDirectory() + "/web-screenshots/" + shotPrefix_ + name + "-" + language + ".png";
      Visit seen = visit(browser_, "http://127.0.0.1:" + std::to_string(daemon().port()) + uri, language, shot,
                         root_.path(), settleMillis);
      std::string during = daemon().output().substr(before.size());
      for (const std::string& problem : problems(seen, during)) ADD_FAILURE() << uri << " (" << language << "): " << problem;
      EXPECT_TRUE(fileExists(shot)) << shot;
      lastDom_ = seen.dom;
    }
  }

  std::string browser_;
  std::string shotPrefix_;
  std::string lastDom_;  // German, the last one loaded
};

TEST_F(BrowserTest, TheCheckerSeesWhatIsWrong) {
  writeFile(root_.httpDir() + "/broken.html",
            "<html><head><title>x</title></head><body><p><i18n>NoSuchKey</i18n> @NOTHING@</p>"
            "<img src=\"/missing.png\"><script>notAFunction();</script>\n"
            "<p>i18n&gt; colorTable</p></body></html>\n");
  std::string before = running().output();
  Visit seen = visit(browser_, "http://127.0.0.1:" + std::to_string(daemon().port()) + "/broken.html", "en",
                     root_.path() + "/broken.png", root_.path());
  std::vector<std::string> found = problems(seen, daemon().output().substr(before.size()));
  std::string all;
  for (const std::string& problem : found) all += problem + "\n";
  EXPECT_NE(all.find("HTTP 404 for /missing.png"), std::string::npos) << all;
  EXPECT_NE(all.find("script: "), std::string::npos) << all;
  EXPECT_NE(all.find("untranslated: colorTable"), std::string::npos) << all;
  EXPECT_NE(all.find("variable: @NOTHING@"), std::string::npos) << all;
}

const char* const kPages[] = {
    "/",
    "/status.html",
    "/about.html",
    "/config.html",
    "/config/index.html",
    "/config/general.html",
    "/config/server.html",
    "/config/directories.html",
    "/config/writers.html",
    "/config/tools.html",
    "/config/options.html",
    "/config/password.html",
    "/config/error/help.html",
    "/config/error/cdrecord.html",
    "/config/error/index.html",
};

class BrowserPageTest : public BrowserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BrowserPageTest, LoadsCleanlyInEnglishAndGerman) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Pages, BrowserPageTest, ::testing::ValuesIn(kPages), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name == "_" ? std::string("index") : name;
});

TEST_F(BrowserTest, TheStatusPageInGermanShowsWritersAndHistory) {
  check("/status.html");
  EXPECT_NE(lastDom_.find("Serverstatus"), std::string::npos);
  EXPECT_NE(lastDom_.find("TAVSIM CD-RW SIM-4824 1.00"), std::string::npos);
  EXPECT_LT(lastDom_.find("carol@10.0.0.12"), lastDom_.find("alice@10.0.0.7"));
}

TEST_F(BrowserTest, AFormPostedFromTheBrowserShowsItsPage) {
  std::string answer = postForm(running().port(), "/config/server.html", "historyLength=12&password=wrong");
  EXPECT_NE(answer.find("Invalid password"), std::string::npos);
  check("/config/server.html");
}

// A form saved from the browser: the page says so first, with what
// changed, and keeps the start-up log of the tools folded below.
TEST_F(BrowserTest, ASavedFormSaysSoAtTheTopAndFoldsTheLog) {
  writeFile(root_.httpDir() + "/save.html",
            "<html><head><title>save</title></head><body onload=\"document.forms[0].submit()\">"
            "<form method=\"post\" action=\"/config/server.html\">"
            "<input name=\"maxOpenConnections\" value=\"8\"><input name=\"password\" value=\"secret\">"
            "</form></body></html>\n");
  shotPrefix_ = "saved-";
  check("/save.html", 5000);
  // The English visit saved the change; the German one found nothing new.
  size_t saved = lastDom_.find("<b>Gespeichert</b> (nichts geändert)");
  ASSERT_NE(saved, std::string::npos) << lastDom_;
  EXPECT_NE(readFile(root_.configFile()).find("maxOpenConnections=8\n"), std::string::npos);
  size_t folded = lastDom_.find("<details class=\"log\"><summary>Server-Protokoll</summary>");
  ASSERT_NE(folded, std::string::npos) << lastDom_;
  EXPECT_LT(saved, lastDom_.find("name=\"maxOpenConnections\""));
  EXPECT_LT(lastDom_.find("name=\"maxOpenConnections\""), folded) << "the log comes after the form";
  EXPECT_EQ(lastDom_.find("<details open"), std::string::npos);
}

TEST_F(BrowserTest, AConfigurationErrorIsShownWithItsHelp) {
  root_.addConfig("spoolDir " + root_.path() + "/no-such-spool");
  shotPrefix_ = "error-";
  check("/status.html");
  EXPECT_NE(lastDom_.find("Server Configuration Error"), std::string::npos);
  check("/config/error/help.html");
  EXPECT_NE(lastDom_.find("spoolDir"), std::string::npos);
}

// A disc being written: the status page shows the job with its bar (look
// at web-screenshots/jobs-status.html-*.png) in both languages.
TEST_F(BrowserTest, TheStatusPageShowsAJobBeingWrittenWithItsBar) {
  tavsim({"create", "--speedup=2", "cd"});
  tavsim({"insert", "0", "CD-R"});
  for (const char* line : {"ejectOnReservation off", "gracetime 0"}) root_.addConfig(line);
  running();
  CommandClient client = enteredClient();
  ASSERT_EQ(client.reply("user 1000 alice"), "OK ");
  ASSERT_EQ(client.reply("newSession HOLIDAY"), "OK ");
  std::string bytes(24 << 20, 'x');
  ASSERT_EQ(uploadReply(client, "putFile big.bin " + std::to_string(bytes.size()) + " 644 1000000000", bytes),
            "OK file stored");
  client.send("burnSession");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::regex writing("\"phase\": \"writing\", \"percentage\": ([0-9]+)");
  std::smatch found;
  for (std::string json; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    json = body(get(daemon().port(), "/status.json"));
    if (std::regex_search(json, found, writing) && std::stoi(found[1]) >= 5) break;
  }
  ASSERT_TRUE(found.size() > 1) << "the disc was never seen being written";
  shotPrefix_ = "jobs-";
  check("/status.html");
  EXPECT_NE(lastDom_.find("<progress max=\"100\" value=\""), std::string::npos) << lastDom_;
  EXPECT_NE(lastDom_.find("schreibt"), std::string::npos);
  EXPECT_NE(lastDom_.find("HOLIDAY"), std::string::npos);
  EXPECT_NE(lastDom_.find("jetzt nicht anzuhalten"), std::string::npos);
  // Given the seconds, the page updates itself from /status.json.
  Visit later = visit(browser_, "http://127.0.0.1:" + std::to_string(daemon().port()) + "/status.html", "en",
                      buildDirectory() + "/web-screenshots/jobs-status-updated-en.png", root_.path(),
                      8000);
  EXPECT_TRUE(std::regex_search(later.dom, std::regex("<span class=\"note\" id=\"updated\">\\(updated [^<]+\\)</span>")))
      << later.dom;
  EXPECT_NE(later.dom.find("<progress max=\"100\" value=\""), std::string::npos);
  EXPECT_EQ(later.log.find("Uncaught"), std::string::npos) << later.log;
  EXPECT_EQ(readReply(client, 120000).back(), "OK cdrecord success");
}

}  // namespace
}  // namespace tav::e2e
