// The configuration editor through the daemon: a right password rewrites
// the file in place and leaves the reload notice, the reload puts the value
// in force once the last command connection has closed; wrong passwords,
// differing new passwords and bad values change nothing; a refused body
// length, a slow client and a password guesser harm nobody.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

class WebEditorTest : public DaemonTest {
 protected:
  void SetUp() override {
    installWebRoot(root_);
    writeFile(root_.configDir() + "/password", "secret");
  }
  int port() { return daemon().port(); }
  // The configuration file's text without the port line the harness adds.
  std::string configText() { return readFile(root_.configFile()); }
};

TEST_F(WebEditorTest, TheRightPasswordRewritesTheFileAndTheReloadFollowsTheLastConnection) {
  startDaemon();
  std::string file = readFile(root_.configFile());
  writeFile(root_.configFile(), "# Our server\n" + file + "# keep me\nmaxOpenConnections 10\n");
  struct stat before;
  ASSERT_EQ(::stat(root_.configFile().c_str(), &before), 0);
  CommandClient client = enteredClient();
  std::string page = postForm(port(), "/config/server.html", "maxOpenConnections=7&password=secret");
  EXPECT_EQ(statusLine(page), "HTTP/1.0 200 OK");
  EXPECT_NE(page.find("Server Configuration Warning"), std::string::npos) << page;
  EXPECT_NE(page.find("Reload config pending"), std::string::npos);
  EXPECT_NE(page.find("name=\"maxOpenConnections\" value=\"7\""), std::string::npos);
  // What was saved comes first, the start-up log folded after the form.
  size_t saved = page.find("<b>Saved</b>: <code>maxOpenConnections=7</code></section>");
  ASSERT_NE(saved, std::string::npos) << page;
  size_t log = page.find("<details class=\"log\"><summary>Server log</summary>");
  EXPECT_LT(saved, page.find("name=\"maxOpenConnections\""));
  EXPECT_LT(page.find("name=\"maxOpenConnections\""), log);
  EXPECT_NE(page.find("waiting for request...", log), std::string::npos) << "the log is still there";
  std::string after = readFile(root_.configFile());
  EXPECT_EQ(after.rfind("# Our server\n", 0), 0u);
  EXPECT_NE(after.find("# keep me\nmaxOpenConnections=7\n"), std::string::npos) << after;
  struct stat rewritten;
  ASSERT_EQ(::stat(root_.configFile().c_str(), &rewritten), 0);
  EXPECT_NE(rewritten.st_ino, before.st_ino) << "replaced as a whole, never written over";

  // In force only after the reload, which waits for the open connection.
  EXPECT_NE(body(get(port(), "/status.html")).find("<td bgcolor=\"#ffffff\">10</td>"), std::string::npos);
  client.close();
  bool inForce = false;
  for (int i = 0; i < 100 && !inForce; ++i) {
    inForce = body(get(port(), "/status.html")).find("<td bgcolor=\"#ffffff\">7</td>") != std::string::npos;
    if (!inForce) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(inForce);
  EXPECT_EQ(body(get(port(), "/status.html")).find("Reload config pending"), std::string::npos);
  EXPECT_NE(postForm(port(), "/config/server.html", "maxOpenConnections=7&password=secret")
                .find("<b>Saved</b> (nothing changed)"),
            std::string::npos);
}

TEST_F(WebEditorTest, FailedFormsLeaveTheFileUnchanged) {
  startDaemon();
  std::string file = configText();
  struct Case {
    const char* form;
    const char* shown;
    const char* logged;
  };
  const Case cases[] = {
      {"maxOpenConnections=7&password=wrong", "Invalid password", "HTTPServer::run(): Invalid password"},
      {"password=secret&newPassword=a&newPassword2=b", "Do not match", "HTTPServer::run(): Do not match"},
      {"portNo=abc&password=secret", "", "HTTPServer::run(): invalid integer <abc>"},
  };
  for (const Case& c : cases) {
    std::string page = postForm(port(), "/config/server.html", c.form);
    EXPECT_EQ(statusLine(page), "HTTP/1.0 200 OK") << c.form;
    if (*c.shown) {
      EXPECT_NE(page.find(c.shown), std::string::npos) << c.form;
    }
    EXPECT_EQ(page.find("Reload config pending"), std::string::npos);
    EXPECT_TRUE(daemon().waitForOutput(c.logged)) << c.form;
    EXPECT_EQ(configText(), file) << c.form;
  }
  EXPECT_EQ(readFile(root_.configDir() + "/password"), "secret");
}

TEST_F(WebEditorTest, BadBodyLengthsAreRefused) {
  startDaemon();
  std::string file = configText();
  for (const char* length : {"-1", "2000000"}) {
    std::string answer = fetch(port(), std::string("POST /config/server.html HTTP/1.0\r\nContent-Length: ") + length +
                                           "\r\n\r\npassword=secret");
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 400 Bad Request") << length;
    EXPECT_TRUE(daemon().waitForOutput(std::string("refused a request body of ") + length + " bytes"));
  }
  // Past 32 bits: refused at once, not a connection closed without a word.
  for (const char* length : {"4294967296", "99999999999999999999"}) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = fetch(port(), std::string("POST /config/server.html HTTP/1.0\r\nContent-Length: ") + length +
                                           "\r\n\r\npassword=secret");
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 400 Bad Request") << length;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << length;
  }
  EXPECT_EQ(configText(), file);
}

TEST_F(WebEditorTest, ASlowClientDoesNotHoldUpAnotherForm) {
  startDaemon();
  CommandClient slow(port());
  slow.sendRaw("POST /config/server.html HTTP/1.0\r\nContent-Length: 100\r\n\r\npassword=");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  std::string page = postForm(port(), "/config/server.html", "maxOpenConnections=8&password=secret");
  // Held by the slow one it would wait for that one's 30 s; the saved
  // form's reload alone has taken over 5 s under the sanitizers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(statusLine(page), "HTTP/1.0 200 OK");
  EXPECT_NE(configText().find("maxOpenConnections=8\n"), std::string::npos);
}

TEST_F(WebEditorTest, FiveWrongPasswordsRefuseTheNextMinute) {
  startDaemon();
  std::string file = configText();
  for (int i = 0; i < 5; ++i) postForm(port(), "/config/server.html", "maxOpenConnections=7&password=guess");
  EXPECT_TRUE(daemon().waitForOutput("too many wrong editor passwords, refused for a minute, the right one too"));
  std::string page = postForm(port(), "/config/server.html", "maxOpenConnections=7&password=secret");
  EXPECT_NE(page.find("Too many wrong passwords"), std::string::npos);
  EXPECT_EQ(configText(), file);
  // The administrator reading the log learns why the right password failed.
  EXPECT_TRUE(daemon().waitForOutput("editor password refused unchecked after too many wrong ones, the right one too"));
}

}  // namespace
}  // namespace tav::e2e
