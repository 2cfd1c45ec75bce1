// The daemon killed with SIGKILL in the middle of uploads and session
// changes, at moments a seeded generator chooses, and started again on the
// same spool, many times over. After every restart: each session that was
// closed before a kill reads back with its counts and files, the session
// open at the kill reopens with at least the counts it had acknowledged,
// nothing outside the spool changed (the export directory, whose tree and
// image are linked into sessions, and a canary folder beside the spool),
// every info file is well formed, and the store's size is what lies on disk.
// And the daemon killed while it writes a CD on the simulated machine: its
// tools end with it, the next start records the disc as interrupted and
// removes the connection's temporary session, and the writer serves the
// next job.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/burn_harness.h"
#include "tests/support/eventually.h"
#include "tests/e2e/store_test_util.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

constexpr unsigned kSeed = 20261221;
constexpr int kKills = 60;

// What a tree holds, links not followed: path, kind, size, contents.
std::map<std::string, std::string> treeState(const std::string& dir) {
  std::map<std::string, std::string> state;
  for (const std::string& name : directoryNames(dir)) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      state[path] = "dir";
      for (const auto& [below, what] : treeState(path)) state[below] = what;
    } else if (S_ISLNK(st.st_mode)) {
      state[path] = "link " + linkTarget(path);
    } else {
      state[path] = "file " + readFile(path);
    }
  }
  return state;
}

// The bytes a session's tracks hold on disk ("track" and a digit begin
// their names; the info file and its record are bookkeeping).
int64_t trackBytes(const std::string& path, bool top) {
  int64_t bytes = 0;
  for (const std::string& name : directoryNames(path)) {
    if (top && (name.size() < 6 || name.compare(0, 5, "track") != 0 || !std::isdigit(name[5]))) continue;
    std::string entry = path + "/" + name;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) bytes += st.st_size;
    if (S_ISDIR(st.st_mode)) bytes += trackBytes(entry, false);
  }
  return bytes;
}

struct ClosedSession {
  int round = 0;  // closed before this kill
  int files = 0;
  int tracks = 0;
  std::map<std::string, std::string> contents;  // path in the session -> bytes
};

class Crash : public SessionTest {
 protected:
  void SetUp() override {
    addAccount(root_, "alice");
    writeFile(root_.exportDir() + "/tree/keep", "canary");
    writeFile(root_.exportDir() + "/tree/sub/deep", "deep canary");
    writeFile(root_.exportDir() + "/image.iso", "ISO canary");
    writeFile(root_.path() + "/canary/file", "outside");
    canary_ = outsideState();
  }

  std::map<std::string, std::string> outsideState() const {
    std::map<std::string, std::string> state = treeState(root_.exportDir());
    for (const auto& [path, what] : treeState(root_.path() + "/canary")) state[path] = what;
    return state;
  }

  // The invariants after a restart.
  void check(CommandClient& client, int round) {
    SCOPED_TRACE("after kill " + std::to_string(round));
    EXPECT_EQ(outsideState(), canary_);
    int64_t bytes = 0;
    const std::regex infoFormat("(sizeInKBytes=[0-9]+\nfiles=[0-9]+\ntracks=[0-9]+\n)?");
    for (const std::string& name : directoryNames(root_.spoolDir())) {
      std::string dir = sessionDir(name);
      if (!isDirectory(dir) || !fileExists(dir + "/TAVserver.info")) continue;
      EXPECT_TRUE(std::regex_match(infoFile(name), infoFormat)) << name << ": " << infoFile(name);
      bytes += trackBytes(dir, true);
    }
    std::smatch figure;
    std::string output = daemon().output();
    ASSERT_TRUE(std::regex_search(output, figure, std::regex("sessionsTotal=[0-9]+, sizeInKBytes = ([0-9]+)")));
    EXPECT_EQ(std::stoll(figure[1]), (bytes + 1023) / 1024);
    // Every closed session from its info file; those closed since the last
    // kill also as a client asks.
    for (const auto& [id, session] : closed_) {
      std::string counts = "files=" + std::to_string(session.files) + "\ntracks=" + std::to_string(session.tracks) + "\n";
      std::string info = infoFile("alice-" + id);
      EXPECT_EQ(info.substr(info.find('\n') + 1), counts) << id;
      for (const auto& [path, bytesThere] : session.contents)
        EXPECT_TRUE(readFile(sessionDir("alice-" + id) + "/" + path) == bytesThere) << id << "/" << path;
      if (session.round != round) continue;
      EXPECT_EQ(client.command("getSessionInfo " + id),
                (std::vector<std::string>{"HINT files " + std::to_string(session.files),
                                          "HINT tracks " + std::to_string(session.tracks), "OK "}))
          << id;
    }
    if (open_) {
      // Acknowledged changes are there; the one in flight may be too.
      std::vector<std::string> lines = client.command("getSessionInfo " + open_->id);
      ASSERT_EQ(lines.size(), 3u);
      int files = std::stoi(lines[0].substr(11));
      int tracks = std::stoi(lines[1].substr(12));
      EXPECT_GE(files, open_->files) << open_->id;
      EXPECT_LE(files, open_->files + 1) << open_->id;
      EXPECT_GE(tracks, open_->tracks) << open_->id;
      EXPECT_LE(tracks, open_->tracks + 1) << open_->id;
    }
  }

  struct OpenSession {
    std::string id;
    int files = 0;
    int tracks = 0;
    bool dataTrack = false;  // the current track takes files
    ClosedSession written;
  };

  // One step of the script; false when it was only sent (the kill comes
  // while it is in flight).
  bool step(CommandClient& client, OpenSession& session, bool last) {
    int kind = pick(0, 9);
    std::string line;
    std::string bytes;
    std::string name = "f" + std::to_string(pick(0, 5));
    std::string reply;
    if (kind <= 4) {
      bytes = std::string(static_cast<size_t>(pick(0, 40000)), static_cast<char>('a' + pick(0, 25)));
      line = "putFile " + name + " " + std::to_string(bytes.size()) + " 644 0";
      reply = "OK file stored";
    } else if (kind == 5) {
      bytes = std::string(static_cast<size_t>(pick(1, 30000)), 'i');
      line = "putTrack iso " + std::to_string(bytes.size());
      reply = "OK file stored";
    } else if (kind == 6) {
      line = pick(0, 1) ? "linkTrack tree dir" : "linkTrack image.iso iso";
      reply = "OK track linked";
    } else if (kind == 7) {
      line = "remove " + name;
      reply = "OK file removed";
    } else if (kind == 8) {
      line = "linkFile tree " + name;
      reply = "OK file linked";
    } else {
      line = "mkdir d" + std::to_string(pick(0, 3)) + " 755 0";
      reply = "OK directory created";
    }
    if (last) {
      // A piece of the line and its bytes, or all of it.
      std::string all = line + "\n" + bytes;
      client.sendRaw(all.substr(0, static_cast<size_t>(pick(0, static_cast<int>(all.size())))));
      return false;
    }
    std::vector<std::string> lines = upload(client, line, bytes);
    bool taken = lines.back() == reply;
    // A link over a name that is taken, or a name below a link, is refused.
    if (!taken) {
      EXPECT_EQ(lines.back().substr(0, 4), "ERR ") << line;
      return true;
    }
    bool startsDataTrack = !session.dataTrack && (kind <= 4 || kind >= 7);
    if (startsDataTrack) {
      ++session.tracks;
      session.dataTrack = true;
    }
    std::string track = "track" + std::string(session.tracks < 10 ? "00" : "0") + std::to_string(session.tracks);
    if (kind <= 4) {
      ++session.files;
      session.written.contents[track + "/" + name] = bytes;
    } else if (kind == 5 || kind == 6) {
      ++session.tracks;
      session.dataTrack = false;
    } else if (kind == 7) {
      session.written.contents.erase(track + "/" + name);
    }
    return true;
  }

  void newSession(CommandClient& client, int round) {
    OpenSession session;
    session.id = "c" + std::to_string(round);
    EXPECT_EQ(client.reply("newSession " + session.id), "OK ");
    open_ = session;
  }

  void closeOpen(CommandClient& client, int round) {
    EXPECT_EQ(client.reply("closeSession"), "OK ");
    ClosedSession done = open_->written;
    done.round = round;
    done.files = open_->files;
    done.tracks = open_->tracks;
    closed_[open_->id] = done;
    open_.reset();
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::mt19937 random_{kSeed};
  std::map<std::string, std::string> canary_;
  std::map<std::string, ClosedSession> closed_;
  std::optional<OpenSession> open_;
};

TEST_F(Crash, KilledAtManyMomentsTheSpoolStaysTrue) {
  startDaemon();
  for (int round = 1; round <= kKills; ++round) {
    CommandClient client = loggedIn("alice");
    if (round > 1) check(client, round - 1);
    // The session open at the last kill is reopened and written to: its
    // tracks may link to the export directory.
    if (open_) {
      std::string id = open_->id;
      ASSERT_EQ(client.command("openSession " + id).back(), "OK ") << id;
      EXPECT_EQ(uploadReply(client, "putFile after 5 644 0", "after"), "OK file stored") << id;
      EXPECT_EQ(client.reply("closeSession"), "OK ");
      open_.reset();
    }
    newSession(client, round);
    int steps = pick(0, 10);
    for (int i = 0; i < steps; ++i) {
      step(client, *open_, false);
      if (pick(0, 7) == 0) {
        closeOpen(client, round);
        newSession(client, round * 100 + i);
      }
    }
    step(client, *open_, true);
    if (pick(0, 1)) ::usleep(static_cast<useconds_t>(pick(0, 3000)));
    daemon_->stop(SIGKILL);
    client.close();
    startDaemon();
  }
  CommandClient client = loggedIn("alice");
  check(client, kKills);
  EXPECT_EQ(client.reply("noop"), "OK ");
}

class KilledWhileWriting : public BurnTest {
 protected:
  // Field 22 of /proc/PID/stat: when the process started, in clock ticks.
  static std::string startTimeOf(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream after(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && after >> field; ++i) {
    }
    return field;
  }

  // The live processes (zombies left out) started on this test's
  // simulated machine: the daemon's tools and what they started.
  std::vector<std::string> machineProcesses() const {
    std::string mark = "TAVSIM_DIR=" + root_.simDir();
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = proc ? ::readdir(proc) : nullptr) {
      if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
      std::string dir = std::string("/proc/") + entry->d_name;
      std::string environment = readFile(dir + "/environ");
      std::string stat = readFile(dir + "/stat");
      size_t end = stat.rfind(')');
      bool zombie = end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
      if (zombie || (environment + '\0').find(mark + '\0') == std::string::npos) continue;
      found.push_back(std::string(entry->d_name) + " " + stat.substr(0, end + 1));
    }
    if (proc) ::closedir(proc);
    return found;
  }
};

TEST_F(KilledWhileWriting, TheToolsEndTheDiscIsInterruptedAndTheWriterServesTheNextJob) {
  makeMachine();
  tavsim({"speedup", "1"});  // a write of real length, to be killed in
  startDaemon();
  CommandClient client = sessionClient("DISC");
  ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
  std::vector<std::string> temporary;
  for (const std::string& name : directoryNames(root_.spoolDir())) {
    if (name[0] == ':') temporary.push_back(name);
  }
  ASSERT_EQ(temporary.size(), 1u) << "the connection's own session, without a login";
  client.send("burnSession");
  bool writing = false;
  while (std::optional<std::string> line = client.readLine(kBurnMillis)) {
    ASSERT_FALSE(isFinalReply(*line)) << *line;
    // Fixation is one long command of the drive: an emulator that went
    // on with it would outlive its wodim by many seconds.
    if (*line == "HINT fixating") {
      writing = true;
      break;
    }
  }
  ASSERT_TRUE(writing);
  ASSERT_FALSE(machineProcesses().empty()) << "wodim fixates";

  daemon_->stop(SIGKILL);
  client.close();
  EXPECT_TRUE(test::eventually([&] { return machineProcesses().empty(); }, 5000))
      << "left running:\n" << ::testing::PrintToString(machineProcesses());

  tavsim({"speedup", "1000"});
  tavsim({"remove", "0"});
  tavsim({"insert", "0", "CD-R"});
  startDaemon();
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 1u);
  std::vector<std::string> f = fields(sessions[0]);
  ASSERT_EQ(f.size(), 8u) << sessions[0];
  EXPECT_EQ(f[2], "unknown-1000-alice");
  EXPECT_EQ(f[6], "S");
  EXPECT_EQ(f[7], "interrupted");
  EXPECT_TRUE(std::regex_match(f[4], std::regex("00:00:[0-5][0-9]|00:0[1-9]:[0-5][0-9]"))) << sessions[0];
  for (const std::string& name : temporary) EXPECT_FALSE(fileExists(root_.spoolDir() + "/" + name)) << name;
  EXPECT_TRUE(daemon().waitForOutput("temporary session " + temporary[0] + " left by an earlier run removed"));
  EXPECT_EQ(readFile(root_.logDir() + "/runningJobs"), "") << "the record is cleared";
  std::string status = body(get(daemon().port(), "/status.json"));
  EXPECT_NE(status.find("\"result\": \"interrupted\""), std::string::npos) << status;

  CommandClient next = sessionClient("NEXT");
  ASSERT_NO_FATAL_FAILURE(putFiles(next, {{"next.txt", "the next job\n"}, {"big.bin", bigFile()}}));
  std::vector<std::string> lines = job(next, "burnSession");
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(fields(sessions[1]).back(), "OK");
  EXPECT_EQ(listing(extract()), "/README.txt\n/big.bin\n/next.txt\n");
}

// A tool of the killed run that did not end with it (a set-user-id
// cdrecord loses the parent-death signal) still uses its writer: the next
// start shows the writer reserved by it and gives it to no job until the
// tool has ended.
TEST_F(KilledWhileWriting, AWriterAToolOfTheEarlierRunStillUsesWaitsForIt) {
  makeMachine();
  pid_t tool = test::spawnProgram("/bin/sleep", {"60"}, {}, root_.path() + "/tool.out", -1);
  writeFile(root_.logDir() + "/runningJobs",
            "disc 0 S 0 0 0 0 unknown-1000-bob _ _ _ _ " + std::to_string(tool) + ":" + startTimeOf(tool) + "\n");
  startDaemon();
  std::string status = body(get(daemon().port(), "/status.json"));
  EXPECT_NE(status.find("\"state\": \"reserved\", \"stateCode\": 1"), std::string::npos) << status;
  EXPECT_NE(status.find("\"reservedBy\": \"a tool of an earlier run\""), std::string::npos) << status;

  CommandClient client = sessionClient("NEXT");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"next.txt", "the next job\n"}, {"big.bin", bigFile()}}));
  client.send("burnSession");
  EXPECT_TRUE(daemon().waitForOutput("writer 1 is still used by a tool of an earlier run"));
  // Three seconds of the wait: the writer's status lines, no reservation.
  std::vector<std::string> waiting;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::optional<std::string> line = client.readLine(millisLeft(deadline))) waiting.push_back(*line);
  EXPECT_TRUE(has(waiting, "199 1 TAVSIM CD-RW SIM-4824 1.00 reserved by a tool of an earlier run 00:00:00"))
      << ::testing::PrintToString(waiting);
  EXPECT_FALSE(has(waiting, "HINT writer reserved")) << ::testing::PrintToString(waiting);
  EXPECT_EQ(sessionsLines().size(), 1u) << "nothing written yet";
  ::kill(tool, SIGKILL);
  int ignored;
  ::waitpid(tool, &ignored, 0);
  std::vector<std::string> lines = readReply(client, kBurnMillis);
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT writer reserved")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(daemon().waitForOutput("writer 1: the tools of the earlier run have ended, the writer is free"));
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(fields(sessions[0]).back(), "interrupted");
  EXPECT_EQ(fields(sessions[1]).back(), "OK");
}

}  // namespace
}  // namespace tav::e2e
