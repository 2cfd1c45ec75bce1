// Blanking end to end on the simulated machine through the real wodim: the
// blank command reserves a writer, waits for the medium and erases it; the
// writer queues make later clients wait in line, tell them their rank and
// the writers' state, and let them cancel or time out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>

#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

constexpr int kJobMillis = 60000;

class Blank : public DaemonTest {
 protected:
  // A machine with the CD writer alone, so that every job wants writer 1.
  void oneWriter() { tavsim({"create", "--speedup=1000", "cd"}); }

  // Reads lines until one equals `last`; all lines read, `last` included
  // (without it when it did not come in time).
  static std::vector<std::string> readUntil(CommandClient& client, const std::string& last,
                                            int millis = kJobMillis) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = client.readLine(millis)) {
      lines.push_back(*line);
      if (*line == last) break;
    }
    return lines;
  }

  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The lines without the writer status lines.
  static std::vector<std::string> withoutStatus(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
      if (line.rfind("199 ", 0) != 0) kept.push_back(line);
    return kept;
  }

  CommandClient user(const std::string& name, int level = 0) {
    CommandClient client = enteredClient(level);
    EXPECT_EQ(client.reply("user 1000 " + name), "OK ");
    return client;
  }
};

TEST_F(Blank, BlankFastErasesACdRwAndTellsTheClientEveryStep) {
  root_.addConfig("ejectOnReservation off");
  writeFile(root_.configDir() + "/waitForCD",
            "Writer No. $writerNo ($writerType) waits $reservedMinutes minutes.\nPlease insert a CD-R(W)!\n");
  writeFile(root_.path() + "/old.iso", std::string(2048 * 100, 'x'));
  tavsim({"insert", "0", "CD-RW", "--image=" + root_.path() + "/old.iso"});
  // Slow enough that the estimate shows progress while wodim blanks.
  tavsim({"speedup", "3"});
  startDaemon();
  CommandClient client = enteredClient();
  std::vector<std::string> lines = client.command("blank fast", kJobMillis);

  std::vector<std::string> steps;
  std::vector<double> percents;
  // The job's first line names it in the daemon's job list.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "INFO job 1");
  for (const std::string& line : std::vector<std::string>(lines.begin() + 1, lines.end())) {
    if (line.rfind("HINT percentDone ", 0) == 0) {
      percents.push_back(std::stod(line.substr(17)));
    } else {
      steps.push_back(line);
    }
  }
  ASSERT_EQ(steps.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::regex_match(steps[0], std::regex(R"(INFO Writer No\. 1 \(TAVSIM +CD-RW SIM-4824 .*\) waits 10 minutes\.)")))
      << steps[0];
  EXPECT_EQ(steps[1], "INFO Please insert a CD-R(W)!");
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 2, steps.end()),
            (std::vector<std::string>{"HINT writer reserved", "HINT Medium detected. Reading TOC...",
                                      "HINT Medium not empty. Reading user ID...", "HINT CD detected",
                                      "HINT cdrecord started", "OK cdrecord success"}));
  ASSERT_GE(percents.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_GT(percents[percents.size() - 2], 0.0);
  EXPECT_EQ(percents.back(), 100.0);
  EXPECT_EQ(lines[lines.size() - 2], "HINT percentDone 100.000000");

  std::string drive = tavsim({"show", "0"});
  EXPECT_NE(drive.find("medium CD-RW, 359849 blocks, blank"), std::string::npos) << drive;
  EXPECT_NE(drive.find("tray open"), std::string::npos) << "ejected when done\n" << drive;
  EXPECT_TRUE(daemon().waitForOutput("Process: \"" + root_.standInDir() + "/cdrecord-dummy\""));
}

// A later client waits in line and hears its rank only when it falls; a
// waiting job is cancelled by "cancel", and the next one reserves at once.
TEST_F(Blank, ClientsWaitInLineAndMayCancel) {
  oneWriter();
  startDaemon();
  CommandClient first = user("alice");
  first.send("blank fast");
  ASSERT_TRUE(has(readUntil(first, "HINT writer reserved"), "HINT writer reserved"));
  CommandClient second = user("bob");
  second.send("blank fast");
  std::vector<std::string> secondLines = readUntil(second, "HINT rank 1");
  ASSERT_TRUE(has(secondLines, "HINT rank 1"));
  CommandClient third = user("carol");
  third.send("blank fast");
  std::vector<std::string> thirdLines = readUntil(third, "HINT rank 2");
  ASSERT_TRUE(has(thirdLines, "HINT rank 2"));

  // While it waits, the second client sees who holds the writer.
  std::vector<std::string> status;
  while (std::optional<std::string> line = second.readLine(5000)) {
    status.push_back(*line);
    if (line->rfind("199 ", 0) == 0) break;
  }
  ASSERT_FALSE(status.empty());
  EXPECT_TRUE(std::regex_match(status.back(),
                               std::regex(R"(199 1 TAVSIM +CD-RW SIM-4824 .* reserved by alice@127\.0\.0\.1 00:(09|10):\d\d)")))
      << status.back();

  first.send("cancel");
  EXPECT_EQ(withoutStatus(readUntil(first, "ERR reservation cancelled")),
            std::vector<std::string>{"ERR reservation cancelled"});
  EXPECT_EQ(first.reply("noop"), "OK ") << "the cancel line got no reply of its own";
  secondLines = withoutStatus(readUntil(second, "HINT writer reserved", 10000));
  ASSERT_FALSE(secondLines.empty());
  EXPECT_EQ(secondLines.back(), "HINT writer reserved");
  std::vector<std::string> more = readUntil(third, "HINT rank 1", 10000);
  thirdLines.insert(thirdLines.end(), more.begin(), more.end());

  second.send("cancel");
  EXPECT_EQ(withoutStatus(readUntil(second, "ERR reservation cancelled")).back(), "ERR reservation cancelled");
  more = readUntil(third, "HINT writer reserved", 10000);
  thirdLines.insert(thirdLines.end(), more.begin(), more.end());
  third.send("cancel");
  more = readUntil(third, "ERR reservation cancelled");
  thirdLines.insert(thirdLines.end(), more.begin(), more.end());

  std::vector<std::string> ranks;
  for (const std::string& line : thirdLines)
    if (line.rfind("HINT rank", 0) == 0) ranks.push_back(line);
  EXPECT_EQ(ranks, (std::vector<std::string>{"HINT rank 2", "HINT rank 1"})) << "nothing repeated";
  EXPECT_EQ(thirdLines.back(), "ERR reservation cancelled");
}

// At protocol level 6 a waiting client may cancel the wait of writer 1
// ("W1 cancel", writers counted from 1), and then gets that writer.
TEST_F(Blank, AWriterTaggedCancelFromAnotherConnectionEndsThatWritersWait) {
  oneWriter();
  startDaemon();
  CommandClient holder = user("alice", 6);
  holder.send("blank fast");
  ASSERT_TRUE(has(readUntil(holder, "HINT writer reserved"), "HINT writer reserved"));
  CommandClient other = user("bob", 6);
  other.send("blank fast");
  ASSERT_TRUE(has(readUntil(other, "HINT rank 1"), "HINT rank 1"));
  other.send("W1 cancel");
  EXPECT_EQ(withoutStatus(readUntil(holder, "ERR reservation cancelled")).back(), "ERR reservation cancelled");
  std::vector<std::string> lines = withoutStatus(readUntil(other, "HINT writer reserved", 10000));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "HINT writer reserved");
  EXPECT_FALSE(has(lines, "ERR reservation cancelled")) << "the routed line was not the other's own cancel";
  other.send("cancel");
  EXPECT_EQ(readUntil(other, "ERR reservation cancelled").back(), "ERR reservation cancelled");
}

TEST_F(Blank, AMediumThatNeverComesEndsTheReservationInTime) {
  oneWriter();
  startDaemon({.env = {"TAVserverWaitForCDSeconds=2"}});
  CommandClient client = enteredClient();
  std::vector<std::string> lines = client.command("blank fast", kJobMillis);
  EXPECT_EQ(lines.back(), "ERR reservation timeout");
  EXPECT_TRUE(has(lines, "HINT writer reserved"));
  // The writer is free for the next job.
  lines = client.command("blank fast", kJobMillis);
  EXPECT_EQ(lines.back(), "ERR reservation timeout");
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("HINT rank", 0) == 0; }));
}

TEST_F(Blank, ACdRCannotBeBlankedAndTheWriterIsFreeAgain) {
  root_.addConfig("ejectOnReservation off");
  tavsim({"insert", "0", "CD-R"});
  startDaemon();
  CommandClient client = enteredClient();
  std::vector<std::string> lines = client.command("blank all", kJobMillis);
  EXPECT_EQ(lines.back(), "ERR cannot write medium - incompatible format");
  EXPECT_TRUE(has(lines, "HINT cdrecord started"));
  EXPECT_NE(tavsim({"show", "0"}).find("tray open"), std::string::npos) << "the failed job ejected the disc";

  tavsim({"insert", "0", "CD-RW"});
  CommandClient next = enteredClient();
  lines = next.command("blank fast", kJobMillis);
  EXPECT_EQ(lines.back(), "OK cdrecord success");
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("HINT rank", 0) == 0; }))
      << "nobody held the writer";
}

// Without a known type the server only asks wodim for its list of types:
// the job fails and the written disc keeps its session.
TEST_F(Blank, NoTypeOrAnUnknownWordFailsAndLeavesTheDiscAlone) {
  root_.addConfig("ejectOnReservation off");
  writeFile(root_.path() + "/old.iso", std::string(2048 * 100, 'x'));
  tavsim({"insert", "0", "CD-RW", "--image=" + root_.path() + "/old.iso"});
  startDaemon();
  for (const char* command : {"blank", "blank quick"}) {
    CommandClient client = enteredClient();
    EXPECT_EQ(client.reply("setShowCdrecord"), "OK ");
    std::vector<std::string> lines = client.command(command, kJobMillis);
    EXPECT_EQ(lines.back(), "ERR no blanking type: use blank all, blank fast or blank session") << command;
    EXPECT_TRUE(has(lines, "CDRECORD \tfast\t\tminimally blank the entire disk (PMA, TOC, pregap)"))
        << "wodim's list reaches the client\n" << ::testing::PrintToString(lines);
    EXPECT_FALSE(has(lines, "HINT percentDone 100.000000"));
    std::string drive = tavsim({"show", "0"});
    EXPECT_NE(drive.find("session 1 track 1: data at 0, 100 blocks"), std::string::npos) << drive;
    tavsim({"close", "0"});
  }
  EXPECT_TRUE(daemon().waitForOutput("blank=help"));
}

// The drive reports "becoming ready" for a while: the probe waits for it
// instead of reporting no disc (which, with a wait of one second, would end
// the reservation).
TEST_F(Blank, ADriveThatBecomesReadyIsWaitedFor) {
  root_.addConfig("ejectOnReservation off");
  tavsim({"insert", "0", "CD-RW"});
  tavsim({"fault", "0", "becoming-ready=3"});
  startDaemon({.env = {"TAVserverWaitForCDSeconds=1"}});
  CommandClient client = enteredClient();
  std::vector<std::string> lines = client.command("blank fast", kJobMillis);
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT CD detected"));
}

// Requests are capped at the fastest CD-R writer, so the speed is checked
// here against the slower CD-RW writing.
TEST_F(Blank, NoWriterWritesTheMediumAtTheAskedSpeed) {
  root_.addConfig("device.TAVSIMCD-RWSIM-4824-1.CD-R 48");
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("setMedium CD-RW"), "OK ");
  EXPECT_EQ(client.reply("setSpeed 48"), "OK ");
  EXPECT_EQ(client.reply("blank fast"), "ERR No 48x CD-RW writer available!");
  EXPECT_EQ(client.reply("blank fast"), "ERR No 48x CD-RW writer available!") << "nothing kept a place in line";
}

// With a log level above 9 every tool run gets its own file below logDir,
// in a folder named after the owner, whatever the client calls itself.
TEST_F(Blank, ChildLogsStayInsideTheLogDirectory) {
  root_.addConfig("ejectOnReservation off");
  root_.addConfig("logLevel 10");
  tavsim({"insert", "0", "CD-RW"});
  startDaemon();
  CommandClient client = enteredClient();
  EXPECT_EQ(client.reply("system a/../../../../escape"), "OK ");
  EXPECT_EQ(client.reply("user noID x"), "OK ");
  EXPECT_EQ(client.command("blank fast", kJobMillis).back(), "OK cdrecord success");
  std::string folder = root_.logDir() + "/a%2F..%2F..%2F..%2F..%2Fescape-x";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  int runs = 0;
  bool blankRun = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++runs;
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(), std::regex(R"(\d{14}\.\d{3})")));
    blankRun = blankRun || readFile(entry.path()).find("Blanking PMA, TOC, pregap") != std::string::npos;
  }
  EXPECT_GE(runs, 3);  // ATIP, TOC, blanking, TOC again
  EXPECT_TRUE(blankRun);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.path()).parent_path().parent_path() / "escape-x"));
}

}  // namespace
}  // namespace tav::e2e
