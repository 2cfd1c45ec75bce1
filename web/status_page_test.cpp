/*
 * Checks what the status pages, the job fragments and the metrics print, mostly by searching the
 * returned text for exact pieces of markup. The history tests work on a History or a HistoryRow
 * directly. The fixture tests load a Config, wrap it in a FakeHost, set writer states, jobs or
 * store figures on that host and then call the function that builds the text. The table counts
 * writers from 0 while the printed text counts from 1, so table[1] appears as writer 2.
 */
#include "web/status_page.h"
#include "web/writer_view.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/jobs/history.h"

namespace tav {
namespace {

// Date and time are fixed so that rendered rows can be compared as whole strings. The row number
// is left alone: History::add gives it out, and a test that renders a row without a History sets
// it itself.
HistoryRow row(std::string user, int64_t kBytes, std::string result = "OK cdrecord success") {
  HistoryRow r;
  r.date = "20261221";
  r.time = "10:00:00";
  r.user = std::move(user);
  r.sizeInKBytes = kBytes;
  r.result = std::move(result);
  return r;
}

// Of 120 rows the ring holds numbers 21 to 120, so the oldest one left is 21. The figures do not
// shrink with the ring: they count all 120 sessions, and 120 times 2048 KB makes 240 MB.
TEST(HistoryTest, TheRingKeepsTheLastHundredNewestFirst) {
  History history;
  for (int i = 1; i <= 120; ++i) history.add(row("u" + std::to_string(i), 2048));
  std::vector<HistoryRow> shown = history.newest(5);
  ASSERT_EQ(shown.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(shown[static_cast<size_t>(i)].number, 120 - i);
  std::vector<HistoryRow> all = history.newest(1000);
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.back().number, 21);
  EXPECT_EQ(history.figures().sessionsThisRun, 120);
  EXPECT_EQ(history.figures().mBytesThisRun, 240);
}

// The line with the size "broken" is dropped and the other two become rows, newest first. Carol's
// failed session is listed but not counted, so the figures before this run are one session and 2
// MB.
TEST(HistoryTest, LoadingTheFileGivesTheFiguresBefore) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tav-history-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before load() reads it.
  std::ofstream(dir / "sessions") << "20261220 09:00:00 alice                00:00:01 00:05:00 2097152 S OK_cdrecord_success\n"
                                  << "20261220 09:10:00 bob                  00:00:01 00:05:00 broken S OK\n"
                                  << "20261220 09:20:00 carol                00:00:01 00:05:00 4096 S cdrecord_failed a_b c d e\n";
  History history;
  history.load(dir.string());
  // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
  // the directory behind.
  std::filesystem::remove_all(dir);
  HistoryFigures figures = history.figures();
  EXPECT_EQ(figures.sessionsBefore, 1);
  EXPECT_EQ(figures.mBytesBefore, 2);
  EXPECT_EQ(figures.sessionsThisRun, 0);
  std::vector<HistoryRow> rows = history.newest(10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].user, "carol");
  // Underscores in the file stand for spaces within a field, so "cdrecord_failed" and "a_b" are
  // read back with spaces.
  EXPECT_EQ(rows[0].result, "cdrecord failed");
  EXPECT_EQ(rows[0].initiator, "a b");
  // The file gives sizes in bytes and the row in KB: 4096 becomes 4, and 2097152 becomes 2048.
  EXPECT_EQ(rows[0].sizeInKBytes, 4);
  EXPECT_EQ(rows[1].result, "OK cdrecord success");
  EXPECT_EQ(rows[1].sizeInKBytes, 2048);
}

// The limit between the units lies just above 1024 KB: 1024 is still shown in KB, while 1025 turns
// into 1 MB, rounded down.
TEST(HistoryRowTest, SizesAndEscapedClientTexts) {
  // The i18n tags are expected literally, since the fragment leaves them in its text untranslated.
  const std::string c = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
  HistoryRow small = row("<b>eve</b>@10.0.0.1", 1024, "<script>x</script>");
  small.number = 7;
  small.project = "A & B";
  EXPECT_EQ(historyRowHtml(small, true, true),
            c + "7</td>" + c + "20261221</td>" + c + "10:00:00</td>" +
                "<td align=\"center\" bgcolor=\"<i18n>colorTableCellBackground</i18n>\">&lt;b&gt;eve&lt;/b&gt;@10.0.0.1</td>"
                "<td align=\"right\" bgcolor=\"<i18n>colorTableCellBackground</i18n>\" nowrap=\"nowrap\">1024 KB</td>" +
                c + "&lt;script&gt;x&lt;/script&gt;</td>" + c + "</td>" + c + "</td>" + c + "A &amp; B</td>" + c + "</td>");
  // With showUsers false the name must not appear anywhere in the row; the word for anonymous
  // takes its place.
  std::string large = historyRowHtml(row("bob", 1025), false, false);
  EXPECT_NE(large.find(">1 MB</td>"), std::string::npos);
  EXPECT_NE(large.find("<i18n>anonymous</i18n>"), std::string::npos);
  EXPECT_EQ(large.find("bob"), std::string::npos);
}

}  // namespace
}  // namespace tav

#include "config/config_test_env.h"
#include "engine/jobs/job_registry.h"
#include "engine/queues/writer_table.h"
#include "web/jobs_page.h"
#include "web/metrics.h"
#include "web/web_host.h"

namespace tav {
namespace {

// Stands in for the daemon with fixed answers. The public members are set by a test before it
// calls a fragment. The configuration is only referenced, so a test declares its Config before the
// host and it outlives the host.
class FakeHost : public WebHost {
 public:
  explicit FakeHost(Config& config) : config_(config) {}
  Config& config() override { return config_; }
  Clock& clock() override { return clock_; }
  const WriterTable& writerTable() override { return table; }
  History& history() override { return history_; }
  JobRegistry& jobs() override { return jobs_; }
  void putInService(int writer) override { table[writer].putInService(); }
  time_t startTime() override { return 1700000000; }
  std::string version() override { return "1.0.0"; }
  std::string edition() override { return " Pro"; }
  int openConnections() override { return 2; }
  // Only the first writer has a queue, which the metrics test expects as length 3 for writer "1".
  int queueLength(int writer) override { return writer == 0 ? 3 : 0; }
  std::optional<StoreFigures> storeFigures() override { return store; }
  void requestReload() override {}
  void commandProtocol(Socket&, bool, std::string_view) override {}

  WriterTable table;
  // Empty unless a test fills it, which is the case of a daemon without a store.
  std::optional<StoreFigures> store;
  JobRegistry jobs_;
  // Now is 1000 for whatever reads the host's clock; the job times in the tests are chosen around
  // it.
  ManualClock clock_{1000};

 private:
  Config& config_;
  History history_;
};

class StatusFragmentTest : public ConfigTest {};

// The whole fragment is compared, so an extra row or cell fails too. A record without media shows
// "-", and a free writer has a blank in place of the percentage.
TEST_F(StatusFragmentTest, WritersShowTheirStateAndEscapedDescriptions) {
  std::unique_ptr<Config> config = load("");
  WriterRecord cd;
  cd.description = "CD <writer>";
  cd.media = "CD-R, CD-RW";
  WriterRecord dvd;
  dvd.description = "DVD writer";
  config->setWriters({cd, dvd});
  FakeHost host(*config);
  host.table[1].state = kWriterWriting;
  host.table[1].percentage = 42;
  const std::string c = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
  EXPECT_EQ(writersFragment(host),
            "<tr>" + c + "1</td>" + c + "CD &lt;writer&gt;</td>" + c + "CD-R, CD-RW</td>" + c +
                "<i18n>free</i18n></td>" + c + "&nbsp;</td></tr>" + "<tr>" + c + "2</td>" + c + "DVD writer</td>" + c +
                "-</td>" + c + "<i18n>writing</i18n> (cdrecord)</td>" + c + "&nbsp;42%</td></tr>");
}

// A reserved writer shows its holder and the time its wait has left; once
// freed it belongs to no one, though the entry still names the last holder.
TEST(WriterViewTest, AReservedWriterShowsItsHolderAndTimeLeftAFreeOneNothing) {
  WriterTable table;
  table[0].state = kWriterReserved;
  table[0].setHolderName("alice@127.0.0.1");
  table[0].reservationEnd = 1000 + 3725;
  table[0].percentage = 7;
  WriterView view = viewWriter(table, 0, 1000);
  EXPECT_EQ(view.reservedBy, "alice@127.0.0.1");
  EXPECT_EQ(view.secondsLeft, 3725);
  EXPECT_EQ(view.percentage, 7);
  // The reservation ended at 4725, so at 9999 the time left is held at 0 instead of going
  // negative.
  EXPECT_EQ(viewWriter(table, 0, 9999).secondsLeft, 0);
  // Only the state changes here; the holder's name and the 7 percent stay in the entry, and the
  // view has to hide them.
  table[0].state = kWriterFree;
  view = viewWriter(table, 0, 1000);
  EXPECT_EQ(view.reservedBy, "");
  EXPECT_EQ(view.percentage, 0);
  // size() is one past the last index, so this gets the default view, which reads as a free
  // writer.
  EXPECT_EQ(viewWriter(table, WriterTable::size(), 1000).state, kWriterFree);
}

TEST_F(StatusFragmentTest, WithoutAStoreTheFiguresAreQuestionMarks) {
  std::unique_ptr<Config> config = load("");
  FakeHost host(*config);
  std::string store = storeFragment(host);
  size_t marks = 0;
  // Searching on from at + 1 counts each mark once and moves past the last hit, so the loop ends.
  for (size_t at = store.find(">?"); at != std::string::npos; at = store.find(">?", at + 1)) ++marks;
  EXPECT_EQ(marks, 3u) << store;
  EXPECT_NE(connectsFragment(host).find(">?</td>"), std::string::npos);
  // The fourth figure is in KB: 3 * 1024 * 1024 is shown as 3072 MB.
  host.store = StoreFigures{3, 1, 4, 3 * 1024 * 1024, 4000 * 1024};
  EXPECT_NE(storeFragment(host).find(">4 <i18n>projects</i18n></td>"), std::string::npos);
  EXPECT_NE(storeFragment(host).find(">3072 <i18n>MB</i18n></td>"), std::string::npos);
  EXPECT_NE(connectsFragment(host).find(">2</td>"), std::string::npos);
}

// A job writing at 25% after 30 s of its phase has 90 s left; the texts a
// client gave are escaped; a waiting job may be cancelled, a writing one
// not.
TEST_F(StatusFragmentTest, JobsShowTheirPhaseProgressAndEstimate) {
  std::unique_ptr<Config> config = load("");
  WriterRecord cd;
  cd.description = "CD writer";
  config->setWriters({cd, cd});
  FakeHost host(*config);
  JobFacts facts;
  facts.kind = "burnSession";
  facts.owner = "alice@10.0.0.7";
  facts.volumeId = "<b>HOLIDAY";
  // The last argument is the start time. Started at 900 with the clock at 1000, the job has run
  // 100 s, shown as 00:01:40.
  std::shared_ptr<JobRecord> writing = host.jobs_.start(facts, "", 900);
  writing->holdWriter(1);
  // The estimate counts from this phase, not from the start: 25 percent took the 30 s since 970,
  // so the other 75 percent need 90 s.
  writing->enter(JobPhase::kWriting, 970);
  host.table[1].state = kWriterWriting;
  host.table[1].percentage = 25;
  std::shared_ptr<JobRecord> queued = host.jobs_.start(facts, "", 950);
  // Both the writers and the place count from 0 here, so this prints as place 2 in line for
  // writers 1 and 2.
  queued->queued({0, 1}, 1);

  std::string rows = jobsFragment(host);
  EXPECT_NE(rows.find("<td>&lt;b&gt;HOLIDAY</td>"), std::string::npos) << rows;
  EXPECT_NE(rows.find("<progress max=\"100\" value=\"25\">25%</progress>"), std::string::npos) << rows;
  EXPECT_NE(rows.find("<td>00:01:40</td><td>00:01:30</td><td class=\"stop\"><i18n>cannot be stopped now"),
            std::string::npos)
      << "elapsed since the start, left from the phase's pace: " << rows;
  EXPECT_NE(rows.find("<i18n>queued</i18n>: <i18n>place</i18n> 2 <i18n>in line for writer</i18n> 1, 2"),
            std::string::npos)
      << rows;
  EXPECT_NE(rows.find("<i18n>can be cancelled</i18n>"), std::string::npos);
  // Only the queued job, the second one started, is offered as a choice, since the writing one
  // cannot be cancelled.
  EXPECT_EQ(jobChoicesFragment(host), "<option value=\"2\">2</option>");
  std::string json = statusJson(host);
  // The JSON carries the client's text without HTML escaping, unlike the fragment above.
  EXPECT_NE(json.find("\"volume\": \"<b>HOLIDAY\", "), std::string::npos) << json;
  EXPECT_NE(json.find("\"phase\": \"writing\", \"percentage\": 25, \"writers\": [2]"), std::string::npos) << json;
  EXPECT_NE(json.find("\"secondsLeft\": 90"), std::string::npos) << json;

  // Finished at 1100 after a start at 900, the job lasted 200 s, which the history shows as
  // 00:03:20.
  host.jobs_.finish(writing, "OK", true, 1100);
  std::string history = jobHistoryFragment(host);
  EXPECT_NE(history.find("<td>00:03:20</td><td><i18n>done</i18n></td>"), std::string::npos) << history;
  EXPECT_NE(history.find("<td>2</td><td>alice@10.0.0.7</td>"), std::string::npos) << "the writer it held: " << history;
}

TEST_F(StatusFragmentTest, MetricsNameEveryWriterAndCountTheJobs) {
  std::unique_ptr<Config> config = load("");
  WriterRecord cd;
  cd.description = "CD writer";
  config->setWriters({cd, cd});
  FakeHost host(*config);
  host.table[0].state = kWriterWriting;
  // Out of service is separate from the state: this writer still counts as free in tav_writers.
  host.table[1].outOfService = true;
  host.table[1].failedDiscs = 3;
  JobFacts facts;
  facts.kind = "blank";
  host.jobs_.finish(host.jobs_.start(facts, "", 1), "OK", true, 2);
  host.jobs_.finish(host.jobs_.start(facts, "", 1), "no disc", false, 2);
  std::string metrics = metricsText(host);
  // The newline at the end of each expected line pins the whole value, so that "1" does not match
  // a 10.
  for (const char* line : {"tav_writers{state=\"free\"} 1\n", "tav_writers{state=\"writing\"} 1\n",
                           "tav_writer_out_of_service{writer=\"2\"} 1\n", "tav_writer_queue_length{writer=\"1\"} 3\n",
                           "tav_writer_failed_discs_total{writer=\"2\"} 3\n",
                           "tav_jobs_total{kind=\"blank\",result=\"done\"} 1\n",
                           "tav_jobs_total{kind=\"blank\",result=\"failed\"} 1\n", "tav_open_connections 2\n",
                           "tav_start_time_seconds 1700000000\n", "# TYPE tav_jobs_total counter\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
  EXPECT_EQ(metrics.find("tav_spool_used_bytes"), std::string::npos) << "no store, no store figures";
}

}  // namespace
}  // namespace tav
