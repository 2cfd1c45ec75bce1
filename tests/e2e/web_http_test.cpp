// The web side of the daemon as a browser meets it: status lines and
// headers, the 304, 301 and 404 answers, languages, the status page and its
// history, the JSON figures, the status port, and the refusals that keep a
// bad client from harming others.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

// Speaks raw HTTP/1.0 to a daemon started by each WebTest case and compares status lines, headers
// and page text with what is expected. A case first writes pages, session records and settings
// below root_, then starts the daemon, because port() needs a running one. Replies are taken apart
// by the helpers statusLine, headerValue and body, while JsonReader turns /status.json into a Json
// tree that is read by key and index. One test runs without a daemon and compares the source pages
// with the two dictionaries.
const char* kVersionLine = "Server: TAVserver/1.0.0\r\n";

// SetUp installs the web root but leaves the daemon stopped, so a test can still add files and
// settings before it calls startDaemon.
class WebTest : public DaemonTest {
 protected:
  void SetUp() override { installWebRoot(root_); }
  int port() { return daemon().port(); }
};

TEST_F(WebTest, AFileIsAnsweredWithExactlyTheHeadersOfTheServer) {
  // Access and modification time in seconds since 1970. 784111777 is Sun, 06 Nov 1994 08:49:37
  // GMT, the text expected below in Last-Modified, so the whole answer can be compared byte for
  // byte.
  struct utimbuf times = {784111777, 784111777};
  ASSERT_EQ(::utime((root_.httpDir() + "/default.css").c_str(), &times), 0);
  startDaemon();
  std::string css = readFile(root_.httpDir() + "/default.css");
  std::string answer = get(port(), "/default.css");
  EXPECT_EQ(answer, std::string("HTTP/1.0 200 OK\r\n") + kVersionLine + "Connection: close\r\nContent-Length: " +
                        std::to_string(css.size()) +
                        "\r\nContent-Type: text/css\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n" + css);
  // Asking with exactly the file's own time counts as unchanged: the answer has no body and no
  // length or type headers.
  std::string notModified = get(port(), "/default.css", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
  EXPECT_EQ(notModified, std::string("HTTP/1.0 304 Not Modified\r\n") + kVersionLine + "Connection: close\r\n\r\n");
  std::string head = fetch(port(), "HEAD /default.css HTTP/1.0\r\n\r\n");
  // A HEAD answer must equal the GET answer up to and including the blank line. The 4 keeps the
  // "\r\n\r\n" that find points to.
  EXPECT_EQ(head, answer.substr(0, answer.find("\r\n\r\n") + 4));
  EXPECT_TRUE(daemon().waitForOutput("\"GET /default.css HTTP/1.0\" 200 " + std::to_string(css.size())));
}

// Short connections end one after another while their memory is given
// back later; every one is still answered whole, a file larger than one
// write too, from several clients at once.
TEST_F(WebTest, ManyShortConnectionsInARowAreAllAnsweredWhole) {
  std::string small(4096, 's');
  std::string large;
  // Grows to at least 1048593 bytes, 17 past 1 MiB. The running numbers differ along the file, so
  // a lost, repeated or swapped piece shows up in the comparison, which a single repeated letter
  // could hide.
  for (int i = 0; large.size() < (1u << 20) + 17; ++i) large += std::to_string(i) + ",";
  writeFile(root_.httpDir() + "/small.txt", small);
  writeFile(root_.httpDir() + "/large.txt", large);
  startDaemon();
  constexpr int kClients = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> clients;
  // One counter for each thread, so no lock is needed. The vector is not resized while the threads
  // run, and the counts are read only after the joins.
  std::vector<int> whole(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by copy because the loop changes c while the threads run. The
    // rest is captured by reference and outlives them, since they are joined below.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        // Requests 9, 19, 29, 39 and 49 fetch the large file, so each client mixes 45 small
        // answers with 5 large ones.
        bool big = i % 10 == 9;
        if (body(get(port(), big ? "/large.txt" : "/small.txt")) == (big ? large : small)) ++whole[c];
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(whole[c], kEach) << "client " << c;
  // The accept loop still takes connections after the give-back is done.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(body(get(port(), "/small.txt")), small);
}

TEST_F(WebTest, RedirectsAndRefusals) {
  startDaemon();
  std::string notFoundBody =
      "<html>\n<head><title>Not Found</title></head>\n<body><h1>Error 404: Not Found</h1></body>\n</html>\n";
  // A directory asked for without its closing slash is redirected to the name with the slash,
  // given as a path without a host.
  std::string moved = get(port(), "/config");
  EXPECT_EQ(statusLine(moved), "HTTP/1.0 301 Moved Permanently");
  EXPECT_EQ(headerValue(moved, "Location"), "/config/");
  // The third path would lead to a file that exists, yet a path with ".." must be answered as
  // missing. The last one lacks the leading slash.
  for (const char* uri : {"/missing.html", "/missing.png", "/config/../default.css", "x"}) {
    std::string answer = get(port(), uri);
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 404 Not Found") << uri;
    EXPECT_EQ(body(answer), notFoundBody) << uri;
    EXPECT_EQ(headerValue(answer, "Content-Length"), std::to_string(notFoundBody.size()));
  }
  // Both the unknown method and a POST to a page that takes no form get 501, not 404.
  for (const char* request : {"PUT /x.html HTTP/1.0\r\n\r\n", "POST /status.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n"})
    EXPECT_EQ(statusLine(fetch(port(), request)), "HTTP/1.0 501 Not Implemented") << request;
  EXPECT_NE(body(get(port(), "/")).find("/status.html"), std::string::npos) << "the index page";
}

TEST_F(WebTest, GermanIsChosenByAcceptLanguage) {
  startDaemon();
  // A language without a q value counts as 1, so de-de beats de at 0.8 and fr at 0.5. In the
  // second request en counts as 1 and beats de at 0.9.
  std::string german = body(get(port(), "/status.html", "Accept-Language: fr;q=0.5, de-de, de;q=0.8\r\n"));
  EXPECT_NE(german.find("Serverstatus"), std::string::npos);
  EXPECT_NE(german.find(">frei</td>"), std::string::npos);
  std::string english = body(get(port(), "/status.html", "Accept-Language: en, de;q=0.9\r\n"));
  EXPECT_NE(english.find("Server status"), std::string::npos);
  EXPECT_EQ(english.find("Serverstatus"), std::string::npos);
  for (const std::string& page : {german, english}) {
    EXPECT_EQ(page.find("i18n>"), std::string::npos);
    EXPECT_EQ(page.find("colorTable"), std::string::npos);
  }
}

TEST_F(WebTest, TheStatusPageShowsWritersAndTheHistoryNewestFirst) {
  // The older record comes first in the file, so the page has to reverse the order. The second
  // record carries markup in the user and in the result, to show that both are escaped and that
  // underscores in the result become spaces.
  writeFile(root_.logDir() + "/sessions",
            "20261220 09:00:00 alice                00:00:01 00:05:00 2097152 S OK_cdrecord_success\n"
            "20261220 09:20:00 <b>mallory</b>       00:00:01 00:05:00 4096 S cdrecord_failed_<i>x</i>\n");
  root_.addConfig("historyLength 5");
  startDaemon();
  std::string page = body(get(port(), "/status.html"));
  size_t newest = page.find("&lt;b&gt;mallory&lt;/b&gt;");
  size_t older = page.find(">alice</td>");
  ASSERT_NE(newest, std::string::npos) << page;
  ASSERT_NE(older, std::string::npos);
  EXPECT_LT(newest, older);
  EXPECT_EQ(page.find("<b>mallory"), std::string::npos);
  EXPECT_NE(page.find("cdrecord failed &lt;i&gt;x&lt;/i&gt;"), std::string::npos);
  // 2097152 bytes are 2 * 1024 * 1024, shown as 2 MB.
  EXPECT_NE(page.find(">2 MB</td>"), std::string::npos);
  EXPECT_NE(page.find("TAVSIM CD-RW SIM-4824 1.00"), std::string::npos);
  EXPECT_NE(page.find(">free</td>"), std::string::npos);
  // Sessions this run, and with the ones before.
  EXPECT_NE(page.find(">Sessions</td><td bgcolor=\"#ffffff\">0</td><td bgcolor=\"#ffffff\">1</td>"), std::string::npos)
      << page;

  // A restart reads the same file back as the figures before.
  daemon_.reset();
  // The first daemon is gone before the second starts on the same files. The total must still be
  // 1: adding the history a second time would give 2.
  startDaemon();
  EXPECT_NE(body(get(port(), "/status.html")).find(">Sessions</td><td bgcolor=\"#ffffff\">0</td><td bgcolor=\"#ffffff\">1</td>"),
            std::string::npos);
}

TEST_F(WebTest, TheStatusPageRefreshesItselfAtTheChosenInterval) {
  startDaemon();
  std::string page = body(get(port(), "/status.html?interval=15"));
  // The refresh address carries the interval again, so the reloaded page keeps refreshing at the
  // same pace.
  EXPECT_NE(page.find("<meta http-equiv=\"Refresh\" content=\"15; url=http://127.0.0.1:" + std::to_string(port()) +
                      "/status.html?interval=15\">"),
            std::string::npos)
      << page;
}

// Just enough JSON to read the figures back.
struct Json {
  // Holds one JSON value, with null as nullptr and numbers as double. The accessors below throw on
  // a wrong type, a missing key or an index past the end, so an unexpected document fails the test
  // with an exception instead of reading a made-up value.
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> value;
  const Json& operator[](const std::string& key) const { return std::get<std::map<std::string, Json>>(value).at(key); }
  const Json& operator[](size_t i) const { return std::get<std::vector<Json>>(value).at(i); }
  size_t size() const { return std::get<std::vector<Json>>(value).size(); }
  double number() const { return std::get<double>(value); }
  const std::string& text() const { return std::get<std::string>(value); }
};

// A recursive descent parser over text_. at_ is the next unread position, and each reading method
// leaves it just behind what it consumed. Malformed input ends in an exception.
class JsonReader {
 public:
  explicit JsonReader(std::string text) : text_(std::move(text)) {}
  // Reads one value and then insists on the end of the text, so a second value or a stray bracket
  // after it is an error.
  Json document() {
    Json json = read();
    skip();
    if (at_ != text_.size()) throw std::runtime_error("text after the value");
    return json;
  }

 private:
  void skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  // For a character that must come next: skips white space, then consumes the character or throws.
  void expect(char c) {
    skip();
    if (at_ >= text_.size() || text_[at_] != c) throw std::runtime_error(std::string("expected ") + c);
    ++at_;
  }
  // For a character that may come next. On a mismatch it returns false and consumes only white
  // space, so the caller can try something else.
  bool next(char c) {
    skip();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // White space is skipped before the opening quote only. The loop reads the content directly and
  // so keeps its blanks. If the text ends too early, the closing expect throws.
  std::string string() {
    expect('"');
    std::string s;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') {
        ++at_;
        if (text_[at_] == 'u') {
          s += static_cast<char>(std::stoi(text_.substr(at_ + 1, 4), nullptr, 16));
          at_ += 4;
        } else {
          s += text_[at_];
        }
      } else {
        // JSON forbids unescaped bytes below 0x20 in a string. Without the cast, a byte of a UTF-8
        // letter such as 0xC3 could be negative where char is signed and would be refused here.
        if (static_cast<unsigned char>(text_[at_]) < 0x20) throw std::runtime_error("control byte in a string");
        s += text_[at_];
      }
      ++at_;
    }
    expect('"');
    return s;
  }
  // Chooses by the next character: an object, an array, a string, one of three words, and
  // otherwise a number. Objects and arrays call it again for their members.
  Json read() {
    skip();
    if (next('{')) {
      std::map<std::string, Json> object;
      // The empty object is settled first, because the loop demands a key. For the same reason a
      // comma before the closing brace throws: string() finds '}' where a quote must be.
      if (!next('}')) {
        do {
          std::string key = string();
          expect(':');
          object[key] = read();
        } while (next(','));
        expect('}');
      }
      return Json{object};
    }
    if (next('[')) {
      std::vector<Json> array;
      if (!next(']')) {
        do array.push_back(read());
        while (next(','));
        expect(']');
      }
      return Json{array};
    }
    // Only looks at the quote without consuming it, since string() expects to read it itself.
    if (at_ < text_.size() && text_[at_] == '"') return Json{string()};
    // The first pair spells out its type so that the other two can be written as plain braces.
    for (auto [word, value] : {std::pair<const char*, Json>{"null", Json{nullptr}}, {"true", Json{true}}, {"false", Json{false}}}) {
      if (text_.compare(at_, std::strlen(word), word) == 0) {
        at_ += std::strlen(word);
        return value;
      }
    }
    size_t used = 0;
    // Converts as much as forms a number and reports its length: for "12,3" that is 12 with used
    // at 2, leaving at_ on the comma. Text that starts no number makes stod throw, which also
    // catches a value that is absent.
    double number = std::stod(text_.substr(at_), &used);
    at_ += used;
    return Json{number};
  }

  std::string text_;
  size_t at_ = 0;
};

TEST_F(WebTest, StatusJsonCarriesTheFiguresOfThePage) {
  // The quotes around the name must be escaped in the JSON. Left bare, they would end the string
  // early and the reader would throw.
  writeFile(root_.logDir() + "/sessions", "20261220 09:00:00 \"alice\"              00:00:01 00:05:00 2097152 S OK\n");
  startDaemon();
  // Held open during the request so that openConnections is 1. The figure also shows that the HTTP
  // request itself is not counted.
  CommandClient client = enteredClient();
  std::string answer = get(port(), "/status.json");
  EXPECT_EQ(headerValue(answer, "Content-Type"), "application/json");
  Json status = JsonReader(body(answer)).document();
  EXPECT_EQ(status["openConnections"].number(), 1);
  EXPECT_EQ(status["maxOpenConnections"].number(), 10);
  ASSERT_EQ(status["writers"].size(), 2u);
  EXPECT_EQ(status["writers"][0]["description"].text(), "TAVSIM CD-RW SIM-4824 1.00");
  EXPECT_EQ(status["writers"][0]["state"].text(), "free");
  EXPECT_EQ(status["writers"][1]["percentage"].number(), 0);
  // 4000 MB expressed in KB, which is 4096000.
  EXPECT_EQ(status["store"]["maxSizeKB"].number(), 4000 * 1024);
  EXPECT_EQ(status["statistics"]["sessionsTotal"].number(), 1);
  ASSERT_EQ(status["history"].size(), 1u);
  EXPECT_EQ(status["history"][0]["user"].text(), "\"alice\"");
  // 2097152 bytes divided by 1024.
  EXPECT_EQ(status["history"][0]["sizeKB"].number(), 2048);
}

// A blank job that waits for a medium holds its writer: the page and the
// JSON show the writer reserved by its user with the wait's time left, and
// the job behind it in the writer's queue.
TEST_F(WebTest, TheStatusShowsAWriterHeldByAJobAndTheJobBehindIt) {
  // The simulated machine is built before the daemon starts. The second call takes out the medium,
  // so that alice's blank job has to wait and keeps the writer.
  ProgramResult machine =
      runProgram(buildProgram("tavsim"), {"--dir=" + root_.simDir(), "create", "--speedup=1000", "cd"}, root_);
  ASSERT_EQ(machine.status, 0) << machine.output;
  ProgramResult empty = runProgram(buildProgram("tavsim"), {"--dir=" + root_.simDir(), "remove", "0"}, root_);
  ASSERT_EQ(empty.status, 0) << empty.output;
  startDaemon();
  CommandClient alice = enteredClient();
  ASSERT_EQ(alice.reply("user 1000 alice"), "OK ");
  alice.send("blank fast");
  std::vector<std::string> seen;
  // Collects lines until the reservation is reported, or until no line comes within 20 seconds.
  // The lines are kept so that a failure can print them.
  while (std::optional<std::string> line = alice.readLine(20000)) {
    seen.push_back(*line);
    if (*line == "HINT writer reserved") break;
  }
  ASSERT_EQ(seen.back(), "HINT writer reserved") << ::testing::PrintToString(seen);
  CommandClient bob = enteredClient();
  ASSERT_EQ(bob.reply("user 1000 bob"), "OK ");
  bob.send("blank fast");
  ASSERT_EQ(bob.readLine(20000), std::optional<std::string>("INFO job 2"));
  // Reading the rank before asking for the page makes sure that bob's job is already queued when
  // the figures are taken.
  std::optional<std::string> rank = bob.readLine(20000);
  ASSERT_EQ(rank, std::optional<std::string>("HINT rank 1"));

  std::string page = body(get(port(), "/status.html"));
  // The time left may read 00:10 or 00:09 with any seconds, which leaves room for the time that
  // passes between the reservation and the request.
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(>reserved by alice@127\.0\.0\.1</td><td[^>]*>00:(09|10):[0-5][0-9]</td>)")))
      << page;
  Json status = JsonReader(body(get(port(), "/status.json"))).document();
  ASSERT_EQ(status["writers"].size(), 1u);
  EXPECT_EQ(status["writers"][0]["state"].text(), "reserved");
  EXPECT_EQ(status["writers"][0]["reservedBy"].text(), "alice@127.0.0.1");
  EXPECT_EQ(status["writers"][0]["queueLength"].number(), 2);  // alice's job and bob's behind it
  // Bob cancels first, while alice still holds the writer, so his job leaves from the queue and
  // cannot take over the writer in between.
  EXPECT_EQ(bob.reply("cancel", 20000).rfind("ERR ", 0), 0u);
  EXPECT_EQ(alice.reply("cancel", 20000), "ERR reservation cancelled");
}

TEST_F(WebTest, TheStatusPortSendsVisitorsOnAndASilentOneBlocksNobody) {
  int statusPort = freeLoopbackPort();
  root_.addConfig("statusPortNo " + std::to_string(statusPort));
  startDaemon();
  // The main port answering does not prove that the status port listens yet, so this polls for up
  // to 50 times 100 ms, about 5 seconds.
  for (int i = 0; i < 50 && !portListening(statusPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Connects first and sends nothing. The requests that follow must be answered within 3 seconds
  // although this visitor is still there.
  CommandClient silent(statusPort);
  std::string answer = fetch(statusPort, "GET / HTTP/1.0\r\nHost: example.org:99\r\n\r\n", 3000);
  EXPECT_EQ(statusLine(answer), "HTTP/1.0 301 Moved Permanently");
  // The host name is taken from the request, but its port 99 is replaced by the daemon's main
  // port.
  EXPECT_EQ(headerValue(answer, "Location"), "http://example.org:" + std::to_string(port()) + "/status.html");
  std::string noHost = fetch(statusPort, "GET / HTTP/1.0\r\n\r\n", 3000);
  EXPECT_EQ(headerValue(noHost, "Location"), "http://:" + std::to_string(port()) + "/status.html");
  EXPECT_TRUE(silent.closedByServer(8000)) << "the silent visitor is let go";
}

TEST_F(WebTest, APageDuringAConfigurationErrorAsksForAReloadAtMostOnceAMinute) {
  root_.addConfig("spoolDir " + root_.path() + "/no-such-dir");
  startDaemon();
  // The reload at start must be in the log before the count is taken, or it could be mistaken
  // later for one that a page asked for.
  ASSERT_TRUE(daemon().waitForOutput("Config::reload() started"));
  // Counts the reload lines in the whole output so far. Searching on from at + 1 finds the next
  // one instead of the same one again.
  auto reloads = [&] {
    std::string output = daemon().output();
    int n = 0;
    for (size_t at = output.find("Config::reload() started"); at != std::string::npos;
         at = output.find("Config::reload() started", at + 1))
      ++n;
    return n;
  };
  int before = reloads();
  std::string page = body(get(port(), "/status.html"));
  EXPECT_NE(page.find("Server Configuration Error"), std::string::npos) << page;
  // With the page above that makes five requests in quick succession, and together they may add
  // just one reload.
  for (int i = 0; i < 4; ++i) get(port(), "/status.html");
  EXPECT_EQ(reloads(), before + 1);
}

// A status page made before the job list, with only the old markers,
// still gets every fragment; the new markers are filled where a page has
// them.
TEST_F(WebTest, AnOldStatusTemplateStillRenders) {
  writeFile(root_.httpDir() + "/status.html",
            "<html><body><p>@STATUSNO@</p><table><!-- connects --></table><table><!-- sessions --></table>"
            "<table><!-- statistics --></table><table><!-- store --></table><table><!-- writers --></table>"
            "</body></html>\n");
  startDaemon();
  std::string page = body(get(port(), "/status.html"));
  EXPECT_NE(page.find("<p>1</p>"), std::string::npos) << page;
  // No comment marker may be left, which shows that all five were replaced.
  EXPECT_EQ(page.find("<!--"), std::string::npos) << page;
  EXPECT_NE(page.find("TAVSIM"), std::string::npos) << "the writers: " << page;
  EXPECT_NE(page.find(">Connections</td>"), std::string::npos) << page;
  EXPECT_EQ(page.find("No jobs"), std::string::npos) << "no job list where the page has none";
  writeFile(root_.httpDir() + "/status.html", "<html><body><table><!-- jobs --></table></body></html>\n");
  // The page was rewritten while the daemon runs, so the new text must be picked up without a
  // restart. With nothing queued, the marker turns into a single row that says so.
  EXPECT_NE(body(get(port(), "/status.html")).find("<td colspan=\"10\">No jobs</td>"), std::string::npos);
}

TEST_F(WebTest, LauncherArgumentsAreEscapedAndKeptForTheirPeer) {
  writeFile(root_.httpDir() + "/start.jnlp", "<jnlp><application-desc><argument>-last</argument></application-desc></jnlp>\n");
  startDaemon();
  get(port(), "/start.jnlp?user=a<b>&x=\"y\"");
  // Asks again without a query. The arguments of the request before must still be there for the
  // same peer address: split at the '&', escaped, and placed ahead of the argument that the file
  // already had.
  std::string launcher = get(port(), "/start.jnlp");
  EXPECT_EQ(headerValue(launcher, "Content-Type"), "application/x-java-jnlp-file");
  EXPECT_NE(body(launcher).find("<argument>user=a&lt;b&gt;</argument>\n\t\t<argument>x=&quot;y&quot;</argument>\n\t\t"
                                "<argument>-last</argument>"),
            std::string::npos)
      << body(launcher);
}

TEST_F(WebTest, TemplateDetails) {
  writeFile(root_.httpDir() + "/Spindlemaker/4pluginRSA/info.html", "<html><body>no client yet</body></html>\n");
  // \xF6 is an o with umlaut as a single Latin-1 byte. The page must arrive with the two UTF-8
  // bytes \xC3\xB6 instead.
  writeFile(root_.httpDir() + "/page.html", "<html><head><title>t</title></head><body>utf-8 \xF6 <!-- logo --></body></html>\n");
  writeFile(root_.httpDir() + "/page_de.html", "<html><head><title>t</title></head><body>alt</body></html>\n");
  // Dates the German page to January 1970, older than the page.html just written, which is what
  // brings up the notice of an outdated translation.
  struct utimbuf old = {1000000, 1000000};
  ASSERT_EQ(::utime((root_.httpDir() + "/page_de.html").c_str(), &old), 0);
  // With no value given for the logo, its marker stays in the page as it is.
  root_.addConfig("logoURL");
  startDaemon();
  std::string launcher = get(port(), "/some/4MJR.html");
  EXPECT_EQ(statusLine(launcher), "HTTP/1.0 200 OK");
  EXPECT_NE(body(launcher).find("no client yet"), std::string::npos);
  std::string page = body(get(port(), "/page.html"));
  EXPECT_NE(page.find("utf-8 \xC3\xB6 <!-- logo -->"), std::string::npos) << page;
  std::string german = body(get(port(), "/page.html", "Accept-Language: de\r\n"));
  EXPECT_NE(german.find("alt"), std::string::npos);
  // The literal is split after \x9C because a hex escape takes in all hex digits that follow, and
  // the "be" of the next word would be read as part of it.
  EXPECT_NE(german.find("\xC3\x9C" "bersetzung veraltet. Vergleichen Sie mit dem <a href=\"page_en.html\">Original</a>"),
            std::string::npos)
      << german;
  // No page_en.html is written here: the name leads to page.html itself, even for a reader who
  // asks for German.
  std::string original = body(get(port(), "/page_en.html", "Accept-Language: de\r\n"));
  EXPECT_NE(original.find("utf-8"), std::string::npos);
}

// Every key the shipped pages and the server's fragments ask for is in
// both dictionaries: a key missing from one would show in English there.
TEST(WebRootTest, BothDictionariesHaveEveryKey) {
  std::set<std::string> keys = {"No", "Date", "Time", "User", "Size", "Result",
                                "Initiator", "Addressee", "Project", "Contents"};
  // Quotes are excluded from a key, so source code that joins a tag from pieces, with a string
  // ending right after the opening tag, gives no false key.
  std::regex tag("<i18n>([^<\"]+)</i18n>");
  for (const char* dir : {"/web/root", "/web"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TAV_SOURCE_DIR + std::string(dir))) {
      std::string file = entry.path().filename().string();
      // Pages and the fragments' sources; tests and headers only mention keys.
      if (!entry.is_regular_file() || file.starts_with("messages") || file.ends_with("_test.cpp") || file.ends_with(".h"))
        continue;
      std::string text = readFile(entry.path().string());
      for (std::sregex_iterator it(text.begin(), text.end(), tag), end; it != end; ++it) keys.insert((*it)[1].str());
    }
  }
  // Guards against a scan that found next to nothing, for example after a directory moved. The
  // test would then pass on little more than the ten keys listed above.
  ASSERT_GT(keys.size(), 100u);
  for (const char* name : {"messages", "messages_de"}) {
    // The added line break lets the first entry match too, as the pattern starts with one.
    std::string dictionary = "\n" + readFile(TAV_SOURCE_DIR "/web/root/" + std::string(name));
    for (const std::string& key : keys) {
      // Puts a backslash before each character that has a meaning in a pattern, so "Why?" is
      // searched as "Why\?". The line break in front and the equals sign behind demand the whole
      // key: "No" is not satisfied by an entry for "No jobs".
      std::regex line("\n" + std::regex_replace(key, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") + "[ \t]*=");
      EXPECT_TRUE(std::regex_search(dictionary, line)) << name << " lacks " << key;
    }
  }
}

TEST_F(WebTest, CgiProgramsThatFailOrFloodAnswerAnErrorPage) {
  std::string cgi = root_.path() + "/cgi";
  // Prints its own header and then copies its input, so the answer shows that the request body
  // reached the program. Mode 0755 makes the script executable.
  writeFile(cgi + "/cgi-bin/echo", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\ncat\n", 0755);
  writeFile(cgi + "/cgi-bin/fail", "#!/bin/sh\necho half an answer\nexit 3\n", 0755);
  // Writes without end. exec replaces the shell, so there is a single process to stop and no child
  // left behind it.
  writeFile(cgi + "/cgi-bin/flood", "#!/bin/sh\nexec yes flood\n", 0755);
  DaemonSettings settings;
  // The daemon learns the directory of the programs from its environment, so this has to be set
  // before it starts.
  settings.env = {"CGIDIR=" + cgi};
  startDaemon(settings);
  std::string echoed = fetch(port(), "POST /cgi-bin/echo HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
  // The lines end in a bare "\n", including the status line ahead of the program's own output.
  EXPECT_EQ(echoed, "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nhello");
  for (const char* program : {"/cgi-bin/fail", "/cgi-bin/flood"}) {
    std::string answer = fetch(port(), std::string("POST ") + program + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 500 Internal Server Error") << program;
    // The first program has already printed text when it exits with 3. None of it may reach the
    // client.
    EXPECT_EQ(answer.find("half an answer"), std::string::npos);
  }
  // A program that does not exist is answered as not implemented, unlike one that runs and fails.
  EXPECT_EQ(statusLine(fetch(port(), "POST /cgi-bin/none HTTP/1.0\r\nContent-Length: 0\r\n\r\n")),
            "HTTP/1.0 501 Not Implemented");
}

}  // namespace
}  // namespace tav::e2e
