// The daemon's job list on the simulated machine: jobs in line for one
// writer with their ranks, phases and a rising percentage on the status
// page and in /status.json, a waiting job cancelled from the web with the
// editor's password, a writer taken out of service by failed discs and put
// back by the editor, /metrics checked by promtool, and job numbers that
// keep growing across a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/e2e/burn_harness.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

class Jobs : public BurnTest {
 protected:
  // One CD writer without a medium; writing as slow as `speedup` makes it.
  void emptyWriters(int writers, int speedup) {
    std::vector<std::string> create = {"create", "--speedup=" + std::to_string(speedup)};
    for (int i = 0; i < writers; ++i) create.push_back("cd");
    tavsim(create);
    for (int i = 0; i < writers; ++i) tavsim({"remove", std::to_string(i)});
    for (const char* line : {"ejectOnReservation off", "gracetime 0"}) root_.addConfig(line);
    writeFile(root_.configDir() + "/password", "secret");
    installWebRoot(root_);
  }

  // A client with a session of one file of `megabytes`, its job sent; the
  // job's number from its first line.
  int startJob(CommandClient& client, const std::string& session, int megabytes = 2) {
    EXPECT_EQ(client.reply("user 1000 " + session), "OK ");
    EXPECT_EQ(client.reply("newSession " + session), "OK ");
    putFiles(client, {{"big.bin", std::string(static_cast<size_t>(megabytes) << 20, 'x')}});
    client.send("burnSession");
    std::optional<std::string> first = client.readLine(20000);
    EXPECT_TRUE(first && std::regex_match(*first, std::regex("INFO job [0-9]+"))) << first.value_or("(none)");
    return first ? std::atoi(first->c_str() + 9) : 0;
  }

  // Reads the client's lines until one equals `line`; false at its end.
  static bool readUntil(CommandClient& client, const std::string& line, int millis = 20000) {
    while (std::optional<std::string> next = client.readLine(millis)) {
      if (*next == line) return true;
    }
    return false;
  }

  std::string statusJson() { return body(get(daemon().port(), "/status.json")); }

  // The JSON object of job `number` in the "jobs" (running) array; "" when
  // it is not running.
  std::string runningJob(int number) {
    std::string json = statusJson();
    size_t start = json.find("\"jobs\": [");
    size_t end = json.find("\"jobHistory\"");
    std::smatch found;
    std::string jobs = json.substr(start, end - start);
    std::regex object("\\{\"number\": " + std::to_string(number) + ",[^\\n]*\\}");
    return std::regex_search(jobs, found, object) ? found.str() : std::string();
  }
  static std::string field(const std::string& object, const std::string& name) {
    std::smatch found;
    std::regex value("\"" + name + "\": (\"[^\"]*\"|\\[[^\\]]*\\]|[-0-9a-z]+)");
    return std::regex_search(object, found, value) ? found[1].str() : std::string();
  }

  std::string post(const std::string& uri, const std::string& form) {
    return postForm(daemon().port(), uri, form);
  }
};

TEST_F(Jobs, ThreeClientsInLineForOneWriterAndTheJobListShowsRanksPhasesAndProgress) {
  emptyWriters(1, 4);
  startDaemon();
  CommandClient first = enteredClient();
  CommandClient second = enteredClient();
  CommandClient third = enteredClient();
  int one = startJob(first, "alice", 16);
  ASSERT_TRUE(readUntil(first, "HINT writer reserved"));
  int two = startJob(second, "bob");
  ASSERT_TRUE(readUntil(second, "HINT rank 1"));
  int three = startJob(third, "carol");
  ASSERT_TRUE(readUntil(third, "HINT rank 2"));
  EXPECT_EQ(two, one + 1);
  EXPECT_EQ(three, one + 2);

  std::string waiting = runningJob(one);
  EXPECT_EQ(field(waiting, "phase"), "\"waiting for medium\"") << waiting;
  EXPECT_EQ(field(waiting, "writers"), "[1]");
  EXPECT_EQ(field(waiting, "user"), "\"alice@127.0.0.1\"");
  EXPECT_EQ(field(waiting, "volume"), "\"alice\"");
  EXPECT_EQ(field(waiting, "cancellable"), "true");
  for (auto [number, rank] : {std::pair{two, 1}, std::pair{three, 2}}) {
    std::string queued = runningJob(number);
    EXPECT_EQ(field(queued, "phase"), "\"queued\"") << queued;
    EXPECT_EQ(field(queued, "queuedOn"), "[1]");
    EXPECT_EQ(field(queued, "rank"), std::to_string(rank));
  }
  std::string page = body(get(daemon().port(), "/status.html"));
  EXPECT_NE(page.find("waiting for a medium"), std::string::npos) << page;
  EXPECT_NE(page.find("queued: place 2 in line for writer 1"), std::string::npos) << page;
  EXPECT_NE(page.find("queued: place 3 in line for writer 1"), std::string::npos) << page;
  EXPECT_LT(page.find("<h2>Jobs</h2>"), page.find("<h2>Writers</h2>"));
  EXPECT_GT(page.find("Page 1"), page.find("<h2>History</h2>")) << "the counter comes last";

  // The medium comes: the percentage rises while the disc is written,
  // and a job being written cannot be cancelled.
  tavsim({"insert", "0", "CD-R"});
  std::vector<int> seen;
  std::string estimate;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string job = runningJob(one);
    if (job.empty()) break;
    if (field(job, "phase") == "\"writing\"") {
      int percentage = std::stoi(field(job, "percentage"));
      if (seen.empty() || percentage != seen.back()) seen.push_back(percentage);
      if (percentage > 0) estimate = field(job, "secondsLeft");
      if (seen.size() == 2) {
        EXPECT_EQ(statusLine(post("/jobs/cancel", "job=" + std::to_string(one) + "&password=secret")),
                  "HTTP/1.0 409 Conflict");
        page = body(get(daemon().port(), "/status.html"));
        EXPECT_NE(page.find("<progress max=\"100\" value=\""), std::string::npos);
        EXPECT_NE(page.find("cannot be stopped now"), std::string::npos);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_GE(seen.size(), 3u) << ::testing::PrintToString(seen);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
  EXPECT_NE(estimate, "-1") << "a percentage gives an estimate of the time left";
  EXPECT_EQ(readReply(first, kBurnMillis).back(), "OK cdrecord success");

  // The others follow, each on its own medium.
  tavsim({"speedup", "1000"});
  for (CommandClient* client : {&second, &third}) {
    ASSERT_TRUE(readUntil(*client, "HINT writer reserved"));
    tavsim({"insert", "0", "CD-R"});
    EXPECT_EQ(readReply(*client, kBurnMillis).back(), "OK cdrecord success");
  }
  std::string json = statusJson();
  std::string history = json.substr(json.find("\"jobHistory\""));
  for (int number : {three, two, one}) {
    EXPECT_TRUE(std::regex_search(history, std::regex("\\{\"number\": " + std::to_string(number) +
                                                      ", \"kind\": \"burnSession\"[^\\n]*\"phase\": \"done\"[^\\n]*"
                                                      "\"writers\": \\[1\\]")))
        << history;
  }
  EXPECT_LT(history.find("\"number\": " + std::to_string(three)), history.find("\"number\": " + std::to_string(one)));
  page = body(get(daemon().port(), "/status.html"));
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(<td>\d{4}-\d\d-\d\d \d\d:\d\d</td><td>burnSession</td>)"))) << page;
}

TEST_F(Jobs, AWaitingJobIsCancelledFromTheWebWithThePasswordOnly) {
  emptyWriters(1, 1000);
  startDaemon();
  CommandClient client = enteredClient();
  int number = startJob(client, "alice");
  ASSERT_TRUE(readUntil(client, "HINT writer reserved"));
  std::string job = "job=" + std::to_string(number);

  EXPECT_EQ(statusLine(post("/jobs/cancel", job + "&password=wrong")), "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(statusLine(post("/jobs/cancel", job)), "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(statusLine(post("/jobs/cancel", "job=999&password=secret")), "HTTP/1.0 404 Not Found");
  EXPECT_EQ(field(runningJob(number), "phase"), "\"waiting for medium\"") << "refused: the job still waits";
  std::string accepted = post("/jobs/cancel", job + "&password=secret");
  EXPECT_EQ(statusLine(accepted), "HTTP/1.0 200 OK");
  EXPECT_NE(body(accepted).find("is cancelled"), std::string::npos) << accepted;
  // The job ends as a client's cancel ends it.
  std::vector<std::string> rest = readReply(client, 20000);
  EXPECT_EQ(rest.back(), "ERR reservation cancelled") << ::testing::PrintToString(rest);
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_TRUE(runningJob(number).empty());
  std::string json = statusJson();
  EXPECT_TRUE(std::regex_search(json, std::regex("\\{\"number\": " + std::to_string(number) +
                                                 "[^\\n]*\"phase\": \"failed\"[^\\n]*\"result\": \"reservation cancelled\"")))
      << json;
  EXPECT_TRUE(daemon().waitForOutput("job " + std::to_string(number) + " cancelled from the web"));
  // Guessing is locked out as in the editor.
  for (int i = 0; i < 5; ++i) post("/jobs/cancel", job + "&password=guess");
  EXPECT_NE(body(post("/jobs/cancel", job + "&password=secret")).find("Too many wrong passwords"), std::string::npos);
}

TEST_F(Jobs, ThreeFailedDiscsTakeAWriterOutOfServiceUntilTheEditorPutsItBack) {
  emptyWriters(2, 1000);
  std::string mails = root_.path() + "/mails";
  root_.writeStandIn("mail", "#!/bin/sh\n{ echo \"ARGS $*\"; cat; echo END; } >> " + mails + "\n");
  root_.addConfig("eMailOnError admin@example.com");
  startDaemon();
  CommandClient client = enteredClient();
  for (int disc = 1; disc <= 3; ++disc) {
    SCOPED_TRACE(disc);
    tavsim({"insert", "0", "CD-R"});
    tavsim({"fault", "0", "write-error"});
    startJob(client, "disc" + std::to_string(disc));
    EXPECT_EQ(readReply(client, kBurnMillis).back(), "ERR write error");
    ASSERT_EQ(client.reply("closeSession"), "OK ");
  }
  std::string json = statusJson();
  EXPECT_NE(json.find("\"inService\": false, \"service\": \"out of service: 3 failed discs in a row\", \"failedDiscs\": 3"),
            std::string::npos)
      << json;
  EXPECT_TRUE(daemon().waitForOutput("writer 1 (TAVSIM"));
  EXPECT_TRUE(daemon().waitForOutput("out of service: 3 failed discs in a row"));
  EXPECT_NE(readFile(mails).find(") out of service: 3 failed discs in a row\n"), std::string::npos) << readFile(mails);
  EXPECT_NE(body(get(daemon().port(), "/status.html")).find("out of service: 3 failed discs in a row"),
            std::string::npos);
  std::string metrics = body(get(daemon().port(), "/metrics"));
  EXPECT_NE(metrics.find("tav_writer_out_of_service{writer=\"1\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("tav_writer_failed_discs_total{writer=\"1\"} 3\n"), std::string::npos) << metrics;
  std::string editor = body(get(daemon().port(), "/config/writers.html"));
  EXPECT_NE(editor.find("Writer 1 (TAVSIM"), std::string::npos) << editor;

  // The fourth job goes to the other writer, though the first is free.
  tavsim({"insert", "0", "CD-R"});
  tavsim({"insert", "1", "CD-R"});
  int fourth = startJob(client, "disc4");
  EXPECT_EQ(readReply(client, kBurnMillis).back(), "OK cdrecord success");
  json = statusJson();
  EXPECT_TRUE(std::regex_search(json, std::regex("\\{\"number\": " + std::to_string(fourth) +
                                                 "[^\\n]*\"phase\": \"done\"[^\\n]*\"writers\": \\[2\\]")))
      << json;
  EXPECT_NE(tavsim({"show", "0"}).find("blank"), std::string::npos) << "nothing was written on writer 1";

  EXPECT_EQ(statusLine(post("/config/writers/service", "writer=1&password=wrong")), "HTTP/1.0 403 Forbidden");
  EXPECT_NE(statusJson().find("\"inService\": false"), std::string::npos);
  EXPECT_EQ(statusLine(post("/config/writers/service", "writer=1&password=secret")), "HTTP/1.0 200 OK");
  EXPECT_EQ(statusJson().find("\"inService\": false"), std::string::npos);
  EXPECT_NE(body(get(daemon().port(), "/config/writers.html")).find("Every writer is in service."), std::string::npos);
  tavsim({"insert", "1", "CD-R"});
  int fifth = startJob(client, "disc5");
  EXPECT_EQ(readReply(client, kBurnMillis).back(), "OK cdrecord success");
  EXPECT_TRUE(std::regex_search(statusJson(), std::regex("\\{\"number\": " + std::to_string(fifth) +
                                                         "[^\\n]*\"writers\": \\[1\\]")))
      << "back in service, the first writer takes jobs again";
}

// maxFailedDiscs 1: one spoilt disc is enough; a reload of the
// configuration (here after a form of the editor) gives the writer its
// next chance.
TEST_F(Jobs, AReloadPutsAWriterBackInService) {
  emptyWriters(1, 1000);
  root_.addConfig("maxFailedDiscs 1");
  startDaemon();
  {
    CommandClient client = enteredClient();
    tavsim({"insert", "0", "CD-R"});
    tavsim({"fault", "0", "write-error"});
    startJob(client, "disc1");
    EXPECT_EQ(readReply(client, kBurnMillis).back(), "ERR write error");
  }
  EXPECT_NE(statusJson().find("\"service\": \"out of service: 1 failed discs in a row\""), std::string::npos)
      << statusJson();
  EXPECT_NE(body(post("/config/server.html", "password=secret&historyLength=12")).find("historyLength"),
            std::string::npos);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (statusJson().find("\"inService\": false") != std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(statusJson().find("\"inService\": true"), std::string::npos) << statusJson();
}

// The value of the sample `name` (with its labels) in a metrics text; -1
// when it is not there.
long long sample(const std::string& metrics, const std::string& name) {
  size_t at = metrics.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + name.size() + 2));
}

TEST_F(Jobs, MetricsPassPromtoolAndTheirCountersRiseByOneAfterADisc) {
  emptyWriters(1, 1000);
  startDaemon();
  auto scrape = [&] {
    std::string answer = get(daemon().port(), "/metrics");
    EXPECT_EQ(headerValue(answer, "Content-Type"), "text/plain; version=0.0.4");
    std::string text = body(answer);
    writeFile(root_.path() + "/metrics.txt", text);
    test::CapturedRun check = test::runCaptured({"sh", "-c", "promtool check metrics < " + root_.path() + "/metrics.txt"});
    EXPECT_EQ(check.status, 0) << check.out << check.err << text;
    return "\n" + text;
  };
  std::string before = scrape();
  EXPECT_EQ(sample(before, "tav_writers{state=\"free\"}"), 1) << before;
  EXPECT_EQ(sample(before, "tav_open_connections"), 0);
  EXPECT_GT(sample(before, "tav_start_time_seconds"), 1700000000);
  EXPECT_GT(sample(before, "tav_spool_limit_bytes"), 0);

  CommandClient client = enteredClient();
  startJob(client, "alice");
  ASSERT_TRUE(readUntil(client, "HINT writer reserved"));
  std::string busy = scrape();
  EXPECT_EQ(sample(busy, "tav_writers{state=\"reserved\"}"), 1) << busy;
  EXPECT_EQ(sample(busy, "tav_writer_queue_length{writer=\"1\"}"), 1);
  EXPECT_EQ(sample(busy, "tav_jobs_running{kind=\"burnSession\"}"), 1);
  EXPECT_EQ(sample(busy, "tav_open_connections"), 1);
  EXPECT_EQ(sample(busy, "tav_open_sessions"), 1);
  tavsim({"insert", "0", "CD-R"});
  EXPECT_EQ(readReply(client, kBurnMillis).back(), "OK cdrecord success");

  std::string after = scrape();
  EXPECT_EQ(sample(after, "tav_discs_written_total"), sample(before, "tav_discs_written_total") + 1) << after;
  EXPECT_EQ(sample(after, "tav_jobs_total{kind=\"burnSession\",result=\"done\"}"), 1) << after;
  EXPECT_GT(sample(after, "tav_written_bytes_total"), 2LL << 20);
  EXPECT_EQ(sample(after, "tav_writers{state=\"free\"}"), 1);
  EXPECT_EQ(sample(after, "tav_writer_failed_discs_total{writer=\"1\"}"), 0);
}

TEST_F(Jobs, JobNumbersKeepGrowingAcrossARestart) {
  emptyWriters(1, 1000);
  startDaemon();
  std::vector<int> numbers;
  for (int run = 0; run < 2; ++run) {
    for (int job = 0; job < 2; ++job) {
      CommandClient client = enteredClient();
      ASSERT_EQ(client.reply("newSession EMPTY"), "OK ");
      std::vector<std::string> lines = client.command("burnSession");
      ASSERT_EQ(lines.back(), "ERR empty session") << ::testing::PrintToString(lines);
      ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
      ASSERT_TRUE(std::regex_match(lines[0], std::regex("INFO job [0-9]+"))) << lines[0];
      numbers.push_back(std::atoi(lines[0].c_str() + 9));
    }
    daemon().stop();
    if (run == 0) startDaemon();
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(readFile(root_.logDir() + "/jobNumber"), "4\n");
}

}  // namespace
}  // namespace tav::e2e
