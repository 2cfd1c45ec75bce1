// tav writing discs end to end on the simulated machine: a folder onto a
// blank CD-R with the plain lines of a non-terminal, two sessions with the
// JSON events, copies on two writers, an audio CD from a WAV and an MP3,
// an image file, jobs the server refuses, and the redrawn bars on a
// terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "protocol/accounts.h"
#include "tests/e2e/client_fixture.h"
#include "tests/support/terminal.h"

namespace tav::e2e {
namespace {

class ClientBurn : public ClientTest {};

// The tree arrives whole, and standard output (a pipe here) shows one
// plain line per step of the job.
TEST_F(ClientBurn, BurnsAFolderOntoABlankCdr) {
  makeMachine();
  startDaemon();
  std::string tree = makeTree("tree");
  TavRun run = tav({"burn", tree, "--label", "HOLIDAY"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  std::string disc = extract();
  EXPECT_EQ(listing(disc), treeListing());
  EXPECT_EQ(isoFile(disc, "/my notes.txt"), "notes one\n");
  EXPECT_EQ(isoFile(disc, "/sub/big.bin"), bigFile());
  EXPECT_NE(descriptor(disc).find("Volume id: HOLIDAY\n"), std::string::npos);
  std::vector<std::string> lines = run.lines();
  EXPECT_TRUE(inOrder(lines, {"connected to " + server() + " (TAVserver Pro ", "upload 0.0 MB of 2.1 MB",
                              "upload 2.1 MB of 2.1 MB", "job 1", "writer 1 (TAVSIM CD-RW SIM-4824 1.00) reserved",
                              "writer 1 (TAVSIM CD-RW SIM-4824 1.00): medium accepted", "writer 1: making the image",
                              "writer 1: writing", "writer 1: writing 100%", "writer 1: fixating", "done: cdrecord success ("}))
      << run.out;
  // No redrawing: not a single escape sequence or carriage return.
  EXPECT_EQ(run.out.find_first_of("\x1b\r"), std::string::npos);
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(done: cdrecord success \(0:\d\d\))"))) << lines.back();
}

// --multi twice: both sessions are on the disc, the second one holding the
// first one's files too; --json gives one event object per line.
TEST_F(ClientBurn, TwoSessionsWithJsonEvents) {
  makeMachine();
  startDaemon();
  TavRun first = tav({"burn", "--multi", "--json", makeTree("first")});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::vector<nlohmann::json> events = ClientTest::events(first);
  ASSERT_GE(events.size(), 8u) << first.out;
  EXPECT_EQ(events.front()["event"], "connected");
  EXPECT_EQ(events.front()["tls"], false);
  std::vector<std::string> kinds;
  for (const nlohmann::json& e : events) {
    std::string kind = e["event"];
    // The insert prompt comes among the reservation's messages.
    if (kind == "insert") continue;
    if (kind == "phase" || kind == "progress") kind += " " + e["phase"].get<std::string>();
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    if (kind == "progress writing") {
      EXPECT_EQ(e["writer"], 1);
      EXPECT_TRUE(e["percent"].is_number_integer());
    }
  }
  std::vector<std::string> expected = {"connected", "upload", "job", "message", "reserved", "medium", "phase image",
                                       "phase writing", "progress writing", "phase fixating", "result"};
  std::erase_if(kinds, [](const std::string& k) { return k == "progress fixating"; });
  EXPECT_EQ(kinds, expected) << first.out;
  const nlohmann::json& result = events.back();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], 0);
  EXPECT_EQ(result["text"], "cdrecord success");
  // The job's number comes first and with the result, as the status page names it.
  auto job = std::find_if(events.begin(), events.end(), [](const nlohmann::json& e) { return e["event"] == "job"; });
  ASSERT_NE(job, events.end()) << first.out;
  EXPECT_EQ(result["job"], (*job)["job"]);
  EXPECT_GT((*job)["job"].get<int>(), 0);

  tavsim({"close", "0"});  // the disc goes back in
  std::string second = root_.path() + "/second";
  writeFile(second + "/later.txt", "second session\n");
  writeFile(second + "/big2.bin", bigFile());
  TavRun again = tav({"burn", "--multi", second});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  std::string disc = extract();
  EXPECT_EQ(listing(disc), treeListing()) << "the first session";
  test::CapturedRun toc = test::runCaptured({buildProgram("cdrecord-dummy"), "dev=0,0,0", "-msinfo"},
                                            {"TAVSIM_DIR=" + root_.simDir()});
  long start = -1, next = -1;
  ASSERT_EQ(std::sscanf(toc.out.c_str(), "%ld,%ld", &start, &next), 2) << toc.out << toc.err;
  std::string last = listing(disc, start);
  EXPECT_NE(last.find("/later.txt\n"), std::string::npos) << last;
  EXPECT_NE(last.find("/sub/deeper/c.txt\n"), std::string::npos) << last;
}

// Two copies at once on two writers: a bar (here a line) for each writer
// and each copy's result.
TEST_F(ClientBurn, TwoCopiesOnTwoWriters) {
  makeMachine(2);
  startDaemon();
  TavRun run = tav({"burn", "--copies", "2", makeTree("tree")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> lines = run.lines();
  for (const char* writer : {"writer 1", "writer 2"}) {
    EXPECT_TRUE(inOrder(lines, {std::string(writer) + ": writing", std::string(writer) + ": fixating"})) << run.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.rfind(std::string(writer) + " (TAVSIM CD-RW SIM-4824 1.00): cdrecord success (copy ",
                                             0) == 0;
                            }),
              1)
        << run.out;
  }
  EXPECT_EQ(listing(extract(0)), treeListing());
  EXPECT_EQ(listing(extract(1)), treeListing());
}

// An audio CD from a WAV and an MP3; without MP3 decoding the server is
// not asked at all and the message names the setting.
TEST_F(ClientBurn, AudioTracksFromWavAndMp3) {
  makeMachine();
  startDaemon();
  std::string wav = root_.path() + "/one.wav", mp3 = root_.path() + "/two.mp3";
  for (const auto& tool : std::vector<std::vector<std::string>>{
           {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2", "sine", "440"},
           {"lame", "--quiet", "-b", "128", wav, mp3}}) {
    test::CapturedRun made = test::runCaptured(tool);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  TavRun refused = tav({"burn", "--audio", wav, mp3});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tav: the server does not decode MP3: the administrator must switch on MP3decoding\n");

  daemon_->stop();
  root_.addConfig("MP3decoding on");
  startDaemon();
  TavRun run = tav({"burn", "--audio", wav, mp3});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  test::CapturedRun toc = test::runCaptured({buildProgram("cdrecord-dummy"), "dev=0,0,0", "-toc"},
                                            {"TAVSIM_DIR=" + root_.simDir()});
  EXPECT_TRUE(std::regex_search(toc.out, std::regex(R"(first: 1 last 2\n)"))) << toc.out << toc.err;
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(fields(sessions[0])[6], "A");
}

// tav image streams the image into a local file: the same tree, and no
// partial file beside it.
TEST_F(ClientBurn, ImageOfAFolder) {
  makeMachine();
  startDaemon();
  std::string image = root_.path() + "/out/disc.iso";
  writeFile(root_.path() + "/out/.keep", "");
  TavRun run = tav({"image", makeTree("tree"), "-o", image});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(listing(image), treeListing());
  EXPECT_EQ(isoFile(image, "/sub/big.bin"), bigFile());
  EXPECT_EQ(readFile(image).size() % 2048, 0u);
  EXPECT_EQ(test::runCaptured({"ls", "-A", root_.path() + "/out"}).out, ".keep\ndisc.iso\n");
}

// Jobs the server refuses end with status 1 and the server's own text.
TEST_F(ClientBurn, RefusedJobsGiveTheServersMessage) {
  makeMachine();
  tavsim({"remove", "0"});
  DaemonSettings settings;
  settings.env = {"TAVserverWaitForCDSeconds=2"};
  startDaemon(settings);
  std::string tree = makeTree("tree");
  TavRun noMedium = tav({"burn", tree});
  EXPECT_EQ(noMedium.status, 1) << noMedium.out;
  EXPECT_EQ(noMedium.err, "tav: reservation timeout\n");
  EXPECT_TRUE(inOrder(noMedium.lines(), {"insert a blank CD-R into writer 1 (TAVSIM CD-RW SIM-4824 1.00)"}))
      << noMedium.out;

  TavRun noWriter = tav({"burn", "--medium", "DVD+R", tree});
  EXPECT_EQ(noWriter.status, 1) << noWriter.out;
  EXPECT_TRUE(std::regex_match(noWriter.err, std::regex("tav: .*No .*writer available!\n"))) << noWriter.err;
  // The writer is free again, and no session stayed in the spool.
  expectIdleWriter();
  EXPECT_TRUE(spoolEmptied());
}

// tav read keeps a disc in a session of the account, and tav burn
// --session writes that session onto a blank disc.
TEST_F(ClientBurn, ReadADiscAndWriteItAgain) {
  makeMachine();
  startDaemon();
  Accounts(root_.accountsFile()).add("alice", encryptPassword("secret"), "");
  std::string image = root_.path() + "/master.iso";
  TavRun made = tav({"image", makeTree("tree"), "-o", image});
  ASSERT_EQ(made.status, 0) << made.err;
  tavsim({"insert", "0", "CD-R", "--image=" + image});
  std::vector<std::string> alice = {"TAV_PASSWORD=secret"};
  TavRun read = tav({"--user", "alice", "read", "--session", "kept"}, false, alice);
  ASSERT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_TRUE(inOrder(read.lines(), {"writer 1: reading", "done: readcd success; the disc is kept as session kept on " +
                                                               server() + ": write it with  tav --user alice burn --session kept"}))
      << read.out;
  tavsim({"insert", "0", "CD-R"});
  TavRun written = tav({"--user", "alice", "burn", "--session", "kept"}, false, alice);
  ASSERT_EQ(written.status, 0) << written.out << written.err;
  EXPECT_EQ(listing(extract()), treeListing());
}

// On a terminal the bars are drawn and redrawn in place: one per writer,
// with the copy each writes.
TEST_F(ClientBurn, BarsOnATerminal) {
  makeMachine(2);
  startDaemon();
  std::string tree = makeTree("tree");
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root_.path(), "XDG_CONFIG_HOME=" + configHome(),
                                  "TERM=xterm"};
  test::TerminalRun run = test::runOnTerminal(
      "\"$0\" --plain --server " + server() + " burn --copies 2 " + tree + "; echo \"exit=$?\"", buildProgram("tav"),
      env, "never asked", {}, std::chrono::seconds(120));
  EXPECT_NE(run.output.find("exit=0"), std::string::npos) << run.output;
  for (const char* writer : {"writer 1", "writer 2"}) {
    EXPECT_NE(run.output.find(std::string(writer) + "  making the image ["), std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(std::string(writer) + "  writing +\\[#*\\.*\\] +[0-9]+%  copy [12] of 2")))
        << run.output;
    EXPECT_NE(run.output.find(std::string(writer) + " (TAVSIM CD-RW SIM-4824 1.00): cdrecord success (copy "),
              std::string::npos)
        << run.output;
  }
  EXPECT_NE(run.output.find("[##############################] 100%"), std::string::npos) << run.output;
  // Each redraw moves up over the bars and clears them.
  EXPECT_TRUE(std::regex_search(run.output, std::regex("\r\x1b\\[2A\x1b\\[J"))) << run.output;
  EXPECT_NE(run.output.find("done: cdrecord success"), std::string::npos);
}

}  // namespace
}  // namespace tav::e2e
