/*
 * Runs real programs, mostly short /bin/sh scripts, through Process and compares what comes back
 * with fixed expectations. The fixture opens a log in a temporary directory and lends it to the
 * processes, so a test can read both the child's output and what was logged about it. The usual
 * order is to add arguments, start, read lines until none is left and then ask for the result. The
 * time-out test swaps in a clock that jumps, and the clean-up tests look for the pid after the
 * Process is gone.
 */
#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::fileExists;
using test::readFile;
using test::TempDir;

// True when no process (not even a zombie) has the pid any more.
bool reaped(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Each reading of the time is ten seconds after the one before, so a quiet
// wait of 30 seconds passes after three poll slices.
class SteppingClock : public Clock {
 public:
  time_t now() const override { return seconds_ += 10; }
  // Sleeping returns at once, so only readings of the time move this clock.
  void sleepSeconds(int) override {}
  void sleepMillis(int) override {}

 private:
  // Mutable because now() is const but has to advance; the first reading gives 1010, the next
  // 1020.
  mutable std::atomic<time_t> seconds_{1000};
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { configureLog(5); }

  // May be called again within a test to change level or topics: the open log is closed first and
  // reopened in the same directory.
  void configureLog(int level, const std::string& debugTopics = "") {
    log_.close();
    LogSettings settings;
    settings.level = level;
    settings.logDir = dir_.path();
    settings.debugTopics = debugTopics;
    settings.memoryLog = false;
    log_.configure(settings);
    log_.open(false);
  }
  std::string mainLog() const { return readFile(dir_ / "log"); }
  // Holds pointers to log_ and the clock, so no Process may outlive the fixture; 5 is the wait
  // slice in milliseconds.
  ProcessServices services() { return {&log_, &Clock::system(), 5}; }

  // A shell stand-in for a tool: /bin/sh -c script.
  std::unique_ptr<Process> shell(const std::string& script) {
    auto process = std::make_unique<Process>("/bin/sh", services());
    process->addArg("-c");
    process->addArg(script);
    return process;
  }
  // Drains the output until readLine gives no value. Each line is copied because the view does not
  // own its text.
  std::vector<std::string> allLines(Process& process, int timeout = 0) {
    std::vector<std::string> lines;
    while (std::optional<std::string_view> line = process.readLine(timeout)) lines.emplace_back(*line);
    return lines;
  }

  // Declared before log_, so the log is destroyed while its directory still exists.
  TempDir dir_;
  Log log_;
};

TEST_F(ProcessTest, TakesAtMost254Arguments) {
  Process process("/bin/true", services());
  for (int i = 0; i < 254; ++i) process.addArgf("arg%d", i);
  try {
    process.addArg("one more");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Process::addArg: to many args");
  }
  EXPECT_THROW(process.addArgf("%s", "one more"), Exception);
  // The program path is entry 0, so 254 arguments make 255 entries; the two refused ones left
  // nothing behind.
  EXPECT_EQ(process.args().size(), 255u);
  EXPECT_EQ(process.args().back(), "arg253");
}

// The formatted and the plain way of adding must cut alike, silently and without an exception.
TEST_F(ProcessTest, ArgumentsAreCutAt1023Characters) {
  Process process("/bin/true", services());
  std::string long2000(2000, 'z');
  process.addArgf("%s", long2000.c_str());
  process.addArg(long2000);
  EXPECT_EQ(process.args()[1], std::string(1023, 'z'));
  EXPECT_EQ(process.args()[2], std::string(1023, 'z'));
}

// Runs of blanks, and blanks at either end, must not produce empty arguments, and an empty text
// adds none.
TEST_F(ProcessTest, AddArgsSplitsAtBlanksAndTabs) {
  Process process("/bin/true", services());
  process.addArgs("  -a\t-b   c ");
  process.addArgs("");
  EXPECT_EQ(process.args(), (std::vector<std::string>{"/bin/true", "-a", "-b", "c"}));
}

// The numbers are right-aligned, so 9 and 10 end in the same column; the program itself has no
// number.
TEST_F(ProcessTest, LogsTheCommandLineOneArgumentALine) {
  Process process("/bin/echo", services());
  for (int i = 1; i <= 10; ++i) process.addArgf("a%d", i);
  process.logCommandLine();
  std::string log = mainLog();
  EXPECT_NE(log.find("L4 Process: \"/bin/echo\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("L4        1: \"a1\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("L4        9: \"a9\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("L4       10: \"a10\"\n"), std::string::npos) << log;
}

// The fork succeeds and only execve fails, in the child, so start() does not throw: the failure
// shows as no output and exit code 128.
TEST_F(ProcessTest, MissingProgramExitsWith128) {
  Process process(dir_ / "no-such-tool", services());
  process.start();
  EXPECT_FALSE(process.readLine());
  EXPECT_EQ(process.getResult(), 128);
  EXPECT_EQ(process.getResult(), 128);  // stored
}

TEST_F(ProcessTest, RunsInTheWorkingDirectoryOrExitsWith129) {
  Process inDir("/bin/pwd", services());
  inDir.start(dir_.path());
  EXPECT_EQ(allLines(inDir), std::vector<std::string>{dir_.path()});
  EXPECT_EQ(inDir.getResult(), 0);

  // chdir fails before execve is reached, so the child leaves with 129 and pwd never runs.
  Process missing("/bin/pwd", services());
  missing.start(dir_ / "missing");
  EXPECT_EQ(missing.getResult(), 129);
}

// Exit codes come back unchanged from 0 to 255. Death by a signal gives 1000 plus its number, so
// SIGTERM (15) is 1015 and SIGKILL (9) is 1009.
TEST_F(ProcessTest, ResultTable) {
  struct Case {
    const char* script;
    int result;
  };
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 7", 7}, Case{"exit 255", 255},
                        Case{"kill -TERM $$", 1015}, Case{"kill -KILL $$", 1009}}) {
    EXPECT_EQ(shell(c.script)->run(), c.result) << c.script;
  }
  // A made-up wait status stands for a stopped child; its result 257 lies outside the exit codes.
  // A process that was never started gives -1.
  EXPECT_EQ(processResultOf(W_STOPCODE(SIGSTOP)), 257);
  Process never("/bin/true", services());
  EXPECT_EQ(never.getResult(), -1);
}

TEST_F(ProcessTest, TerminateStopsARunningChild) {
  Process process("/bin/sleep", services());
  process.addArg("30");
  process.start();
  // 1015 tells that SIGTERM was enough. The second call finds no child left and must repeat the
  // stored result.
  EXPECT_EQ(process.terminate(), 1015);
  EXPECT_FALSE(process.running());
  EXPECT_EQ(process.terminate(), 1015);
}

// A carriage return with line feed ends one line, and the empty line is dropped. Three backspaces
// after "x 12%" deliver that line and take back "12%", so "13%" completes the kept "x " to "x
// 13%". The 5000 bytes without a line end are cut at 4096, and the remaining 904 come out when the
// output ends.
TEST_F(ProcessTest, SplitsChildOutputAtEveryLineEnd) {
  auto process = shell("printf 'a\\r\\nb\\n\\nx 12%%\\b\\b\\b13%%\\n'; head -c 5000 /dev/zero | tr '\\0' y");
  process->start();
  std::vector<std::string> lines = allLines(*process);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "x 12%", "x 13%", std::string(4096, 'y'),
                                             std::string(904, 'y')}));
  EXPECT_EQ(process->getResult(), 0);
}

TEST_F(ProcessTest, HasLineWhenALineIsBuffered) {
  auto process = shell("printf 'a\\nb\\n'");
  process->start();
  // False however fast the child writes: hasLine reports only what an earlier read has buffered.
  // The later true relies on both lines arriving with the read that fetched "a".
  EXPECT_FALSE(process->hasLine());
  EXPECT_EQ(*process->readLine(), "a");
  EXPECT_TRUE(process->hasLine());
  EXPECT_EQ(*process->readLine(), "b");
}

TEST_F(ProcessTest, QuietToolTimesOutAndDestructionReapsIt) {
  SteppingClock clock;
  pid_t pid;
  {
    // With this clock the 30 seconds pass within a few slices of 2 ms, so the test does not really
    // wait.
    Process process("/bin/sleep", {&log_, &clock, 2});
    process.addArg("30");
    process.start();
    pid = process.pid();
    try {
      process.readLine(30);
      FAIL() << "no time-out";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "timeout");
    }
    // A time-out only throws; the child lives on until the destructor at the end of the block
    // stops and reaps it.
    EXPECT_TRUE(process.running());
  }
  EXPECT_TRUE(reaped(pid));
}

TEST_F(ProcessTest, LineWithinTheTimeOutIsRead) {
  auto process = shell("echo ready");
  process->start();
  EXPECT_EQ(*process->readLine(30), "ready");
  // The end of the output gives no value, not a time-out exception.
  EXPECT_FALSE(process->readLine(30));
}

TEST_F(ProcessTest, DestructionKillsAndReapsARunningChild) {
  pid_t pid;
  {
    Process process("/bin/sleep", services());
    process.addArg("30");
    process.start();
    pid = process.pid();
    // Must hold before the check below: kill with pid 0 would address the test's own process group
    // instead of the child.
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(reaped(pid));
}

TEST_F(ProcessTest, ChildGetsNoDescriptorButItsThree) {
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  Process other("/bin/sleep", services());
  other.addArg("30");
  other.start();
  // The shell looks up its own descriptors in /proc. The stray one is kept out only by close_range
  // in the child, the other child's pipe ends already by O_CLOEXEC; "done" proves that the loop
  // ran to its end.
  std::string probe = "for n in 0 1 2 " + std::to_string(stray) + " " + std::to_string(other.inputDescriptor()) +
                      " " + std::to_string(other.outputDescriptor()) +
                      "; do [ -e /proc/$$/fd/$n ] && echo \"open $n\"; done; echo done";
  auto process = shell(probe);
  process->start();
  EXPECT_EQ(allLines(*process), (std::vector<std::string>{"open 0", "open 1", "open 2", "done"}));
  ::close(stray);
}

// With separate error output readLine follows descriptor 2, and standard output is left to
// readOutput, which keeps the line feed.
TEST_F(ProcessTest, SeparateErrorOutputLeavesStandardOutputRaw) {
  auto process = shell("echo out; echo err >&2");
  process->start("", true);
  EXPECT_EQ(allLines(*process), std::vector<std::string>{"err"});
  char buffer[16];
  ssize_t n = process->readOutput(buffer, sizeof buffer);
  // A failed read gives -1, which as a length would become huge; it counts as empty here.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "out\n");
  EXPECT_EQ(process->getResult(), 0);
}

TEST_F(ProcessTest, FeedsTheChildsInput) {
  Process cat("/bin/cat", services());
  cat.start();
  cat.waitIO();
  EXPECT_EQ(cat.writeInput("hello\n", 6), 6);
  // cat ends only when its input does, so without this the reading below would wait forever.
  cat.closeInput();
  EXPECT_EQ(cat.inputDescriptor(), -1);
  EXPECT_EQ(allLines(cat), std::vector<std::string>{"hello"});
  EXPECT_EQ(cat.getResult(), 0);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "fed\n", 4), 4);
  ::close(ends[1]);
  Process fed("/bin/cat", services());
  // start() makes no input pipe when it already has a descriptor to read from, so there is no
  // writing end on this side and inputDescriptor() stays -1.
  fed.setInput(ends[0]);
  fed.start();
  EXPECT_EQ(fed.inputDescriptor(), -1);
  EXPECT_EQ(allLines(fed), std::vector<std::string>{"fed"});
}

// read meets the end of the input and fails, and the script goes on; with the input left open
// run() would hang.
TEST_F(ProcessTest, RunClosesTheInputSoAToolAskingOnItGoesOn) {
  auto process = shell("read answer; echo \"got:$answer\"");
  EXPECT_EQ(process->run(), 0);
}

TEST_F(ProcessTest, OutputCopyGoesToTheMainLogOrItsOwnFile) {
  // Level 9 copies the output into the main log and makes no file of its own; level 10 does the
  // reverse, creating the missing folders on the way.
  for (int level : {9, 10}) {
    configureLog(level);
    std::string own = dir_ / ("runs/level" + std::to_string(level) + "/20261220120000.001");
    auto process = shell("echo hello");
    process->setLogFile(own);
    EXPECT_EQ(process->run(), 0);
    std::string mainLine = formatText(64, "L5 S%05d hello\n", static_cast<int>(process->pid()));
    bool inMain = mainLog().find(mainLine) != std::string::npos;
    if (level == 9) {
      EXPECT_TRUE(inMain) << mainLog();
      EXPECT_FALSE(fileExists(own));
    } else {
      EXPECT_FALSE(inMain);
      EXPECT_EQ(readFile(own), "hello\n");
    }
  }
}

// Mark 5 is written only after execve has returned, that is, failed; a successful exec leaves 4 as
// the last mark.
TEST_F(ProcessTest, TraceMarksWhenTheTopicIsOn) {
  configureLog(5, "Process::start");
  Process ok("/bin/true", services());
  EXPECT_EQ(ok.run(), 0);
  EXPECT_EQ(readFile(dir_ / ("childs/" + std::to_string(ok.pid()))), "1\n2\n3\n4\n");
  Process missing(dir_ / "no-such-tool", services());
  EXPECT_EQ(missing.run(), 128);
  EXPECT_EQ(readFile(dir_ / ("childs/" + std::to_string(missing.pid()))), "1\n2\n3\n4\n5\n");
}

// The variable set here would reach the child through environ; with an explicit list it expands to
// nothing, hence "1:".
TEST_F(ProcessTest, ExplicitEnvironmentReplacesTheServers) {
  ::setenv("TAV_PROCESS_TEST_INHERITED", "leaked", 1);
  auto process = shell("echo \"$TAV_GIVEN:$TAV_PROCESS_TEST_INHERITED\"");
  process->setEnvironment({"TAV_GIVEN=1"});
  process->start();
  EXPECT_EQ(allLines(*process), std::vector<std::string>{"1:"});
  ::unsetenv("TAV_PROCESS_TEST_INHERITED");
}

TEST_F(ProcessTest, CancelSignalsTheChild) {
  Process process("/bin/sleep", services());
  process.addArg("30");
  process.start();
  int pid = process.pid();
  process.cancel();
  EXPECT_EQ(process.getResult(), 1015);
  EXPECT_NE(mainLog().find(formatText(64, "kill %d = 0\n", pid)), std::string::npos);
  EXPECT_FALSE(fileExists(formatText(64, "/tmp/TAVcancel-%d", pid)));  // only made when the signal is refused
}

TEST_F(ProcessTest, CancelFileIsMadeExclusivelyAndNeverThroughALink) {
  std::string file = dir_ / "TAVcancel-1";
  EXPECT_TRUE(createCancelFile(file));
  EXPECT_TRUE(fileExists(file));
  EXPECT_FALSE(createCancelFile(file));

  // The link points to a file that does not exist, so an ordinary creating open would make
  // "victim" through it.
  std::string target = dir_ / "victim";
  std::string link = dir_ / "TAVcancel-2";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(createCancelFile(link));
  EXPECT_FALSE(fileExists(target));
}

}  // namespace
}  // namespace tav
