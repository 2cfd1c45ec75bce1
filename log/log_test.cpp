/*
 * Drives a Log in a temporary directory under a clock that moves when a test moves it, then
 * compares the file and the memory copy with expected text. The base fixture owns the directory,
 * clock and log, and two derived fixtures add the change of day and the cycle of the memory copy.
 * The usual order is configure, open, log, read back. Files are often read while the log is still
 * open, so these tests also depend on a line having reached the file when the logging call
 * returns.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/thread.h"

namespace tav {
namespace {

// Fills the calendar fields with their C offsets, so 10 March 2024 becomes year 124 and month 2.
// timegm reads them as UTC, whatever zone the machine is set to.
time_t utc(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

const time_t kNoon = utc(2024, 3, 10, 12, 0, 0);

// A file that does not exist gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The caller's line as the log writes it at noon.
std::string noonLine(int level, const std::string& message) {
  // The id is that of the thread calling this helper, so the expected text has to be built on the
  // thread that logged. It is looked up rather than fixed because another test may already have
  // adopted the main thread; without a Thread the id is 0.
  Thread* thread = Thread::currentThread();
  char prefix[64];
  snprintf(prefix, sizeof prefix, "120000 T%05d L%d ", thread ? thread->id() : 0, level);
  return prefix + message + "\n";
}

// Gives each test its own directory, a clock standing at noon and a log that is neither configured
// nor open yet.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the zone at UTC, local time and the result of utc() agree, so kNoon reads 120000 on any
    // machine. tzset makes the changed variable take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/log_test.XXXXXX";
    // mkdtemp replaces the six X in place, which is why it gets the string's own buffer and dir_
    // is copied afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Closed first, so the log holds no open file in the directory being removed.
    log_.close();
    std::filesystem::remove_all(dir_);
  }

  LogSettings settings(int level, bool memoryLog = true) const {
    LogSettings s;
    s.level = level;
    s.logDir = dir_;
    s.memoryLog = memoryLog;
    return s;
  }
  // Configures before opening because the directory comes from the settings. Tests also call it on
  // a log that is already open, to change settings between cases.
  void openLog(int level, bool memoryLog = true) {
    log_.configure(settings(level, memoryLog));
    log_.open(false);
  }
  std::string logFile() const { return readFile(dir_ + "/log"); }

  std::string dir_;
  // Declared before log_, which refers to it: members are built in this order and destroyed in
  // reverse.
  ManualClock clock_{kNoon};
  Log log_{clock_};
};

TEST_F(LogTest, LineShowsTimeThreadIdAndLevel) {
  openLog(3);
  clock_.set(utc(2024, 3, 10, 13, 5, 9));
  // A plain std::thread has no Thread object, hence T00000. Joining at once fixes the order of the
  // two lines.
  std::thread([this] { log_.log(3, "without a Thread"); }).join();
  Thread::adoptMainThread();
  log_.log(2, "main thread");
  char mainLine[64];
  snprintf(mainLine, sizeof mainLine, "130509 T%05d L2 main thread\n", Thread::currentThread()->id());
  EXPECT_EQ(logFile(), std::string("130509 T00000 L3 without a Thread\n") + mainLine);
}

// The line feed at the end of the text is converted as well, so one message remains one line of
// the file and the only real line feed is the log's own.
TEST_F(LogTest, LineFeedsBecomeBreaks) {
  openLog(1);
  log_.log(1, "first\nsecond\n");
  EXPECT_EQ(logFile(), noonLine(1, "first<br>second<br>"));
}

TEST_F(LogTest, RunsOfOneMessageAreFolded) {
  // Three equal messages give one line and, once a different message arrives, a count of 2 for the
  // other two.
  struct Case {
    int logLevel;
    int repeatedLevel;
    std::string expected;
  };
  const Case cases[] = {
      {3, 3, noonLine(3, "same") + "repeated 2 times\n" + noonLine(1, "other")},
      // The run itself was not written, so neither is its count.
      {1, 4, noonLine(1, "other")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logLevel);
    // Opening appends, so the old file has to go first for the case to see its own lines alone.
    std::filesystem::remove(dir_ + "/log");
    openLog(c.logLevel);
    for (int i = 0; i < 3; ++i) log_.log(c.repeatedLevel, "same");
    log_.log(1, "other");
    EXPECT_EQ(logFile(), c.expected);
  }
}

TEST_F(LogTest, LevelsDecideBetweenFileAndMemoryLog) {
  // With the file at level 1, level 4 and 5 reach the memory log alone, level 6 reaches neither,
  // and switching the memory log off leaves level 1 in the file.
  struct Case {
    int level;
    bool memoryLog;
    bool inFile;
    bool inMemory;
  };
  const Case cases[] = {
      {1, true, true, true},   {4, true, false, true},  {5, true, false, true},
      {6, true, false, false}, {4, false, false, false}, {1, false, true, false},
  };
  for (const Case& c : cases) {
    // The file is not emptied between cases, so the texts must differ. The line end in the
    // searched text keeps "level 4" from matching "level 4 memory".
    std::string message = "level " + std::to_string(c.level) + (c.memoryLog ? " memory" : "");
    SCOPED_TRACE(message);
    openLog(1, c.memoryLog);
    log_.log(c.level, message);
    std::string line = noonLine(c.level, message);
    EXPECT_EQ(logFile().find(line) != std::string::npos, c.inFile);
    EXPECT_EQ(log_.takeMemoryLog().find(line) != std::string::npos, c.inMemory);
  }
}

// The memory log follows the same rule as the file: without an open file it does not receive the
// message either.
TEST_F(LogTest, MessagesWithoutAnOpenFileAreDropped) {
  log_.configure(settings(1));
  log_.log(1, "before open");
  openLog(1);
  log_.log(1, "open");
  log_.close();
  log_.log(1, "after close");
  EXPECT_EQ(logFile(), noonLine(1, "open"));
  EXPECT_EQ(log_.takeMemoryLog(), noonLine(1, "open"));
}

TEST_F(LogTest, OpenAppendsToLogInDirectoryWithoutTrailingSlashes) {
  // The text already present must survive, which shows that opening does not truncate.
  std::ofstream(dir_ + "/log") << "earlier\n";
  LogSettings s = settings(1);
  s.logDir = dir_ + "///";
  log_.configure(s);
  log_.open(false);
  log_.log(1, "appended");
  EXPECT_EQ(logFile(), "earlier\n" + noonLine(1, "appended"));
}

TEST_F(LogTest, ReopenStartsANewFileAfterTheOldOneWasMoved) {
  openLog(1);
  log_.log(1, "old file");
  // Renaming does not disturb the open stream, which would go on writing to the moved file. reopen
  // goes by the name again and so creates a new one.
  std::filesystem::rename(dir_ + "/log", dir_ + "/moved");
  log_.reopen();
  log_.log(1, "new file");
  EXPECT_EQ(readFile(dir_ + "/moved"), noonLine(1, "old file"));
  EXPECT_EQ(logFile(), noonLine(1, "new file"));
}

// The mark follows the line in the memory log and must not show up in the file.
TEST_F(LogTest, ErrorIsMarkedInTheMemoryLog) {
  openLog(1);
  log_.logError("disk full");
  EXPECT_EQ(logFile(), noonLine(1, "disk full"));
  EXPECT_EQ(log_.takeMemoryLog(), noonLine(1, "disk full") + "--> error\n");
}

TEST_F(LogTest, DebugLinesFollowTopicsOrHighLevel) {
  openLog(1);
  // Changes the settings while the file is open; they have to apply without another open.
  log_.configure([&] {
    LogSettings s = settings(1);
    s.debugTopics = "store,http";
    return s;
  }());
  EXPECT_TRUE(log_.debugEnabled("http"));
  EXPECT_FALSE(log_.debugEnabled("audio"));
  log_.debugText("http", "request");
  log_.debugText("audio", "decoded");
  // A debug line carries the configured level: L1 here, and L9 after the change to level 9 below.
  std::string expected = noonLine(1, "http request");
  EXPECT_EQ(logFile(), expected);

  log_.configure(settings(9));
  EXPECT_TRUE(log_.debugEnabled("audio"));
  log_.debugf("audio", "%d frames", 12);
  expected += noonLine(9, "audio 12 frames");
  EXPECT_EQ(logFile(), expected);
}

// The limit applies to the formatted text. The "y" of log4 counts, leaving 1022 of the x, while
// the topic and blank of debugf are added after the cut and make 1028 bytes.
TEST_F(LogTest, FormattedTextsAreCutAt1023Bytes) {
  openLog(9);
  std::string longText(3000, 'x');
  log_.log3("%s", longText.c_str());
  log_.log4("y%s", longText.c_str());
  log_.debugf("http", "%s", longText.c_str());
  std::string cut(1023, 'x');
  EXPECT_EQ(logFile(), noonLine(3, cut) + noonLine(4, "y" + cut.substr(1)) + noonLine(9, "http " + cut));
}

// A message logged by something the log itself calls, here its clock, would
// otherwise take the mutex a second time.
class LoggingClock : public ManualClock {
 public:
  using ManualClock::ManualClock;
  time_t now() const override {
    if (log_ != nullptr) {
      log_->log(1, "from inside");
      log_->debugText("clock", "from inside");
    }
    return ManualClock::now();
  }
  // While null, the clock behaves like a plain ManualClock, so the log can be built and opened
  // without messages from inside.
  Log* log_ = nullptr;
};

TEST_F(LogTest, MessageFromInsideTheLogIsDropped) {
  LoggingClock clock(kNoon);
  Log log(clock);
  // At level 9 both inner messages would be written if they were accepted, so their absence shows
  // that they were dropped.
  LogSettings s = settings(9);
  log.configure(s);
  log.open(false);
  clock.log_ = &log;
  log.log(1, "outer");
  log.close();
  EXPECT_EQ(logFile(), noonLine(1, "outer"));
}

TEST_F(LogTest, ConcurrentThreadsWriteWholeLines) {
  openLog(1);
  constexpr int kPerThread = 500;
  auto writer = [this](char name) {
    // The number makes consecutive messages differ, so none are folded into a repeat count.
    for (int i = 0; i < kPerThread; ++i) log_.logf(1, "%c message %d", name, i);
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  // Each thread's lines complete and in its own order.
  std::istringstream lines(logFile());
  // The next number expected from A and from B. The threads may interleave freely, but a lost,
  // torn or reordered line breaks one of the two sequences.
  int next[2] = {0, 0};
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "120000 T00000 L1 ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    char name = line[prefix.size()];
    ASSERT_TRUE(name == 'A' || name == 'B') << line;
    int& expected = next[name - 'A'];
    ASSERT_EQ(line.substr(prefix.size() + 1), " message " + std::to_string(expected)) << line;
    ++expected;
  }
  EXPECT_EQ(next[0], kPerThread);
  EXPECT_EQ(next[1], kPerThread);
}

TEST_F(LogTest, ProcessLogReceivesFoundationDiagnostics) {
  Log& process = Log::instance();
  // The process log outlives this test, so its settings are kept here and put back at the end.
  LogSettings before = process.settings();
  LogSettings s = settings(1);
  s.memoryLog = false;
  process.configure(s);
  process.open(false);
  diagnosticLog(1, "buffer leak");
  process.close();
  process.configure(before);
  // This log does not run on the test's clock, so the search leaves out the time and thread id.
  EXPECT_NE(logFile().find(" L1 buffer leak\n"), std::string::npos);
}

// Crossing midnight with the clock: "log" becomes the file of the day that
// ended, under the first free name.
class LogRotationTest : public LogTest {
 protected:
  std::string base() const { return dir_ + "/log-20240310.txt"; }
  // The clock is set before opening so that the file belongs to 10 March. Advancing 120 seconds
  // from 23:59:00 gives 00:01:00 of the next day, and the second message meets the change of day.
  void logAcrossMidnight(int level) {
    clock_.set(utc(2024, 3, 10, 23, 59, 0));
    openLog(level);
    log_.log(1, "before");
    clock_.advance(120);
    log_.log(1, "after");
  }
};

TEST_F(LogRotationTest, FirstFreeNameTakesTheOldFile) {
  const std::string before = "235900 T00000 L1 before\n";
  const std::string after = "000100 T00000 L1 after\n";
  // The closing line names the file without a letter, even in the cases where the old log ends up
  // under a name with one.
  const std::string end = "End of " + base() + "\n";
  struct Case {
    std::vector<std::string> taken;
    std::string chosen;
  };
  // An empty suffix stands for the plain name. With that taken the letter a is used, and with both
  // taken the letter b.
  const Case cases[] = {{{}, ""}, {{""}, "a"}, {{"", "a"}, "b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove(entry.path());
    for (const std::string& suffix : c.taken) std::ofstream(base() + suffix) << "taken\n";
    // Runs on a plain thread so that the lines show T00000, whether or not the main thread was
    // adopted earlier.
    std::thread([&] { logAcrossMidnight(2); }).join();
    EXPECT_EQ(readFile(base() + c.chosen), before + end);
    for (const std::string& suffix : c.taken) EXPECT_EQ(readFile(base() + suffix), "taken\n");
    EXPECT_EQ(logFile(), after);
  }
}

TEST_F(LogRotationTest, NoRenameAtLevelOneOrWhenEveryNameIsTaken) {
  // At level 1 the same file simply continues across midnight.
  std::thread([&] { logAcrossMidnight(1); }).join();
  EXPECT_FALSE(std::filesystem::exists(base()));
  EXPECT_EQ(logFile(), "235900 T00000 L1 before\n000100 T00000 L1 after\n");

  // Renaming over the last name would destroy an older log.
  std::filesystem::remove(dir_ + "/log");
  std::ofstream(base()) << "taken\n";
  // Together with the plain name this occupies all 27 candidates.
  for (char letter = 'a'; letter <= 'z'; ++letter) std::ofstream(base() + letter) << "taken\n";
  std::thread([&] { logAcrossMidnight(2); }).join();
  EXPECT_EQ(readFile(base() + "z"), "taken\n");
  EXPECT_EQ(logFile(), "235900 T00000 L1 before\n000100 T00000 L1 after\n");
}

// The memory log keeps the start-up head, and of the rest between 400 and
// 800 lines behind one cut marker.
class MemoryLogTest : public LogTest {
 protected:
  // Completes the head in one of its two ways: by the accept loop's line after three others, or by
  // 200 ordinary lines. The text after "request..." shows that the beginning of the message is
  // enough.
  static std::string writeHead(Log& log, bool acceptLoopLine) {
    std::string head;
    int lines = acceptLoopLine ? 3 : 200;
    for (int i = 0; i < lines; ++i) head += logLine(log, "start-up " + std::to_string(i));
    if (acceptLoopLine) head += logLine(log, "waiting for request... on port 6666");
    return head;
  }
  static std::string writeLines(Log& log, int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += logLine(log, "line " + std::to_string(i));
    return text;
  }
  static std::string logLine(Log& log, const std::string& message) {
    log.log(1, message);
    return noonLine(1, message);
  }
};

TEST_F(MemoryLogTest, CutKeepsHeadAndRecentLines) {
  struct Case {
    bool acceptLoopLine;
    int lines;
    int firstKept;
  };
  const Case cases[] = {
      {true, 799, 1}, {true, 800, 401}, {true, 1199, 401}, {true, 1200, 801}, {false, 800, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lines << (c.acceptLoopLine ? " after accept line" : ""));
    Log log(clock_);
    log.configure(settings(1));
    log.open(false);
    std::string head = writeHead(log, c.acceptLoopLine);
    // When the first kept line is 1, this range is empty and nothing is written.
    writeLines(log, 1, c.firstKept - 1);
    std::string recent = writeLines(log, c.firstKept, c.lines);
    std::string cut = c.firstKept > 1 ? "<-- cut -->\n" : "";
    EXPECT_EQ(log.takeMemoryLog(), head + cut + recent);
  }
}

TEST_F(MemoryLogTest, TakeLeavesTheHeadAndRestartsTheCycle) {
  openLog(1);
  std::string head = writeHead(log_, true);
  // 500 lines take the count to 700, past the mark at 600 but short of the cut at 1000, so no
  // marker is expected.
  std::string lines = writeLines(log_, 1, 500);
  EXPECT_EQ(log_.takeMemoryLog(), head + lines);
  EXPECT_EQ(log_.takeMemoryLog(), head);
  // Counted from the head again: without the restart the cut would come
  // 300 lines too early.
  writeLines(log_, 501, 900);
  std::string recent = writeLines(log_, 901, 1300);
  EXPECT_EQ(log_.takeMemoryLog(), head + "<-- cut -->\n" + recent);
}

}  // namespace
}  // namespace tav
