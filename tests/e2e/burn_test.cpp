// Burning sessions end to end on the simulated machine through the real
// genisoimage and wodim: a data CD on the fly and from the writer's image
// file, a further session, copies on one writer and on several, an audio
// CD, the drive's faults with their history and mail, and a job that goes
// on after the client has hung up.
#include <gtest/gtest.h>

#include <regex>

#include "foundation/text.h"
#include "tests/e2e/burn_harness.h"
#include "tests/e2e/web_util.h"

namespace tav::e2e {
namespace {

class Burn : public BurnTest {
 protected:
  void burnNestedTree(bool onTheFly);
};

const std::string kFirstTree =
    "/README.txt\n/docs\n/docs/a.txt\n/docs/big.bin\n/docs/deep\n/docs/deep/b.txt\n/docs/shared.txt\n";

// A nested tree with a linked export file on a blank CD-R, with images on
// the fly and through the writer's image file: the client sees the steps
// in order, the disc holds exactly the tree and the default files with
// the volume descriptor's texts, and the history has one line each.
void Burn::burnNestedTree(bool onTheFly) {
  {
    makeMachine();
    if (!onTheFly) root_.addConfig("imageOnTheFly off");
    startDaemon();
    CommandClient client = sessionClient("FIRST");
    ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
    std::vector<std::string> lines = job(client, "burnSession");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
    // The owner-key check reads the TOC, so the disc is known to be blank
    // and needs no msinfo. The measuring run on the fly prints no
    // progress; the image file's run does, and its size.
    std::vector<std::string> imageRun = {"making image"};
    if (!onTheFly) imageRun.insert(imageRun.end(), {"percentDone", "KByte"});
    std::vector<std::string> expected = {"writer reserved", "Medium", "CD detected"};
    expected.insert(expected.end(), imageRun.begin(), imageRun.end());
    expected.insert(expected.end(), {"image ready", "cdrecord started", "capacity", "Track", "fixating",
                                     "percentDone", "CD was closed"});
    EXPECT_EQ(hintKinds(lines), expected)
        << ::testing::PrintToString(lines);

    std::string disc = extract();
    EXPECT_EQ(listing(disc), kFirstTree);
    EXPECT_EQ(isoFile(disc, "/docs/shared.txt"), "from the export directory\n");
    EXPECT_EQ(isoFile(disc, "/docs/deep/b.txt"), "beta\n");
    EXPECT_EQ(isoFile(disc, "/docs/big.bin"), bigFile());
    EXPECT_EQ(isoFile(disc, "/README.txt"), "written by TAVserver\n");
    std::string volume = descriptor(disc);
    EXPECT_NE(volume.find("Volume id: FIRST\n"), std::string::npos) << volume;
    EXPECT_TRUE(std::regex_search(volume, std::regex("Data preparer id: TAVserver Pro [0-9.]+\n"))) << volume;
    EXPECT_TRUE(std::regex_search(
        volume, std::regex("Publisher id: \\d{8} \\d\\d:\\d\\d:\\d\\d, User: unknown-1000-alice, Org: ACME\n")))
        << volume;

    std::vector<std::string> sessions = sessionsLines();
    ASSERT_EQ(sessions.size(), 1u);
    std::vector<std::string> f = fields(sessions[0]);
    ASSERT_EQ(f.size(), 8u) << sessions[0];
    EXPECT_EQ(f[2], "unknown-1000-alice");
    EXPECT_GT(std::stoll(f[5]), 2LL << 20) << "bytes written";
    EXPECT_EQ(f[6], "S");
    EXPECT_EQ(f[7], "OK");
    ASSERT_EQ(cdInfosLines().size(), 1u);
    EXPECT_TRUE(std::regex_match(cdInfosLines()[0], std::regex(R"( *-?\d+ +-1 +-1 +unknown +R +359849 +\d+ +\d+ +\d+ OK)")))
        << cdInfosLines()[0];
    // The same row reaches the status pages' history.
    std::string status = body(get(daemon().port(), "/status.json"));
    EXPECT_TRUE(std::regex_search(
        status, std::regex(R"("history": \[\n    \{"number": 1, "date": "\d{8}", "time": "\d\d:\d\d:\d\d", "user": "alice@127\.0\.0\.1", "sizeKB": [1-9]\d{3,}, "result": "OK"\})")))
        << status;
  }
}

TEST_F(Burn, ADataSessionOnTheFly) { burnNestedTree(true); }

TEST_F(Burn, ADataSessionThroughTheImageFile) {
  root_.addConfig("removeSessions on");
  burnNestedTree(false);
  // The image file is given back once the writer is free.
  EXPECT_EQ(statOf(root_.spoolDir() + "/cdimage0.iso").st_size, 0);
}

// A second session with "multi" on the disc the first one left open: the
// client hears the session figures, the new session shows both trees, and
// the verifier finds the session's files in the disc's last session.
TEST_F(Burn, AFurtherSessionIncludesTheFirst) {
  makeMachine();
  startDaemon();
  CommandClient client = sessionClient("FIRST");
  ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
  ASSERT_EQ(job(client, "burnSession multi").back(), "OK cdrecord success");
  tavsim({"close", "0"});  // the user puts the disc back
  ASSERT_EQ(client.reply("newSession SECOND"), "OK ");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"later.txt", "second session\n"}, {"big2.bin", bigFile()}}));
  ASSERT_EQ(client.reply("setVerify"), "OK ");
  std::vector<std::string> lines = job(client, "burnSession multi");
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT verifying")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "TAVverify 2 MB, 2")) << ::testing::PrintToString(lines);
  long nextKB = -1;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, std::regex(R"(HINT msinfo 0 (\d+))"))) nextKB = std::stol(match[1]);
  }
  ASSERT_GT(nextKB, 0) << ::testing::PrintToString(lines);
  EXPECT_FALSE(has(lines, "HINT CD was closed"));
  std::string disc = extract();
  EXPECT_EQ(listing(disc, nextKB / 2),
            "/README.txt\n/big2.bin\n/docs\n/docs/a.txt\n/docs/big.bin\n/docs/deep\n/docs/deep/b.txt\n"
            "/docs/shared.txt\n/later.txt\n");
  EXPECT_EQ(listing(disc), kFirstTree) << "the first session is still there";
  EXPECT_EQ(sessionsLines().size(), 2u);
}

// Two copies on one writer: a numbered line for each, the user gives the
// second blank disc when the first comes out, and one final reply.
TEST_F(Burn, TwoCopiesOnOneWriter) {
  makeMachine();
  startDaemon();
  CommandClient client = sessionClient("COPIES");
  ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
  ASSERT_EQ(client.reply("setCopies 2"), "OK ");
  ASSERT_EQ(client.reply("setWaitForEmptyCD"), "OK ");
  client.send("burnSession");
  std::vector<std::string> lines;
  while (std::optional<std::string> line = client.readLine(kBurnMillis)) {
    lines.push_back(*line);
    if (*line == "101 cdrecord success (copy 1)") tavsim({"insert", "0", "CD-R"});
    if (isFinalReply(*line)) break;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_EQ(count(lines, "101 "), 2);
  EXPECT_TRUE(has(lines, "101 cdrecord success (copy 2)"));
  EXPECT_EQ(count(lines, "OK "), 1);
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 2u);
  for (const std::string& line : sessions) EXPECT_EQ(fields(line)[6], "S") << line;
  EXPECT_EQ(listing(extract()), kFirstTree);
}

// Three copies on three writers: three workers, each copy on its own
// writer, the lines tagged with their writer at protocol level 6.
TEST_F(Burn, ThreeCopiesOnThreeWriters) {
  makeMachine(3);
  startDaemon();
  CommandClient client = sessionClient("COPIES", 6);
  ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
  for (const char* option : {"setRockRidge", "setCloseCD", "setCopies 3"}) ASSERT_EQ(client.reply(option), "OK ");
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  std::vector<std::string> numbered;
  for (const std::string& line : lines)
    if (std::regex_match(line, std::regex(R"(W\d 101 cdrecord success \(copy \d\))"))) numbered.push_back(line.substr(0, 2));
  std::sort(numbered.begin(), numbered.end());
  EXPECT_EQ(numbered, (std::vector<std::string>{"W1", "W2", "W3"})) << ::testing::PrintToString(lines);
  EXPECT_EQ(count(lines, "OK "), 1);
  EXPECT_EQ(sessionsLines().size(), 3u);
  for (int drive = 0; drive < 3; ++drive) EXPECT_EQ(listing(extract(drive)), kFirstTree) << drive;
}

// Every client hears once which writers wait for a disc: a client below
// protocol level 6 hears no worker's lines, so the connection's own thread
// passes the second writer's request on; from level 6 on the worker sends
// it, tagged with its writer.
TEST_F(Burn, EachReservedWriterAsksForItsDiscOnce) {
  makeMachine(2);
  writeFile(root_.configDir() + "/waitForCD", "Please insert a disc into writer No. $writerNo!\n");
  startDaemon();
  struct Case {
    int level;
    const char* prefix2;  // the second writer's line
  } cases[] = {{0, ""}, {5, ""}, {6, "W2 "}};
  for (const Case& c : cases) {
    for (int drive = 0; drive < 2; ++drive) tavsim({"insert", std::to_string(drive), "CD-R"});
    CommandClient client = sessionClient("TWO" + std::to_string(c.level), c.level);
    ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"big.bin", bigFile()}}));
    for (const char* option : {"setCloseCD", "setCopies 2"}) ASSERT_EQ(client.reply(option), "OK ");
    std::vector<std::string> lines = job(client, "burnSession");
    ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
    std::string first = std::string(c.level >= 6 ? "W1 " : "") + "INFO Please insert a disc into writer No. 1!";
    std::string second = std::string(c.prefix2) + "INFO Please insert a disc into writer No. 2!";
    EXPECT_EQ(count(lines, first), 1) << c.level << ::testing::PrintToString(lines);
    EXPECT_EQ(count(lines, second), 1) << c.level << ::testing::PrintToString(lines);
  }
}

// One of three writers fails its copy: the other two still write theirs,
// and the one final reply, after every worker, says what failed.
TEST_F(Burn, AFailedCopyOnOneOfThreeWritersWaitsForTheOthers) {
  makeMachine(3);
  startDaemon();
  CommandClient client = sessionClient("COPIES", 6);
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"big.bin", bigFile()}}));
  for (const char* option : {"setCloseCD", "setCopies 3"}) ASSERT_EQ(client.reply(option), "OK ");
  tavsim({"fault", "1", "write-error"});
  std::vector<std::string> lines = job(client, "burnSession");
  EXPECT_EQ(lines.back(), "ERR 1 of 3 copies failed: write error") << ::testing::PrintToString(lines);
  EXPECT_EQ(count(lines, "OK ") + count(lines, "ERR "), 1);
  int written = 0;
  for (const std::string& line : lines)
    if (std::regex_match(line, std::regex(R"(W[13] 101 cdrecord success \(copy [12]\))"))) ++written;
  EXPECT_EQ(written, 2) << ::testing::PrintToString(lines);
  std::vector<std::string> results;
  for (const std::string& line : sessionsLines()) results.push_back(fields(line)[7]);
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"OK", "OK", "write_error"}));
  EXPECT_EQ(client.reply("noop"), "OK ");
}

// Three WAV tracks written disc-at-once: an audio disc of three tracks,
// recorded as kind A. Verification is asked for but skipped: CD audio has
// no data sectors to compare with the WAV files, and a good disc must not
// fail as "verify errors".
TEST_F(Burn, ThreeWavTracksDiscAtOnce) {
  makeMachine();
  startDaemon();
  CommandClient client = sessionClient("AUDIO");
  for (int track = 1; track <= 3; ++track) {
    std::string wav = root_.path() + "/tone" + std::to_string(track) + ".wav";
    test::CapturedRun made = test::runCaptured({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                                                std::to_string(track + 1), "sine", "440"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string bytes = readFile(wav);
    ASSERT_EQ(uploadReply(client, "putTrack wav " + std::to_string(bytes.size()), bytes), "OK file stored");
  }
  ASSERT_EQ(client.reply("setDAO"), "OK ");
  ASSERT_EQ(client.reply("setVerify"), "OK ");
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_FALSE(has(lines, "HINT making image"));
  EXPECT_FALSE(has(lines, "HINT verifying"));
  EXPECT_EQ(count(lines, "TAVverify "), 0);
  EXPECT_TRUE(daemon().waitForOutput("verify skipped: an audio CD cannot be compared with its tracks"));
  test::CapturedRun toc = test::runCaptured({buildProgram("cdrecord-dummy"), "dev=0,0,0", "-toc"},
                                            {"TAVSIM_DIR=" + root_.simDir()});
  std::smatch match;
  EXPECT_TRUE(std::regex_search(toc.out, match, std::regex(R"(first: 1 last 3\n(track: +[123] lba: .* control: 0 mode: -1\n){3})"))) << toc.out << toc.err;
  // A track taken off the disc is a WAV file again, its samples those of
  // the upload (padded to whole CD blocks); the whole disc is the three.
  std::string uploaded = readFile(root_.path() + "/tone2.wav");
  std::string taken = root_.path() + "/track2.wav";
  tavsim({"extract", "0", taken, "--track=2"});
  std::string wav = readFile(taken);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(20, 16), uploaded.substr(20, 16)) << "PCM, 2 channels, 44100 Hz, 16 bits";
  EXPECT_EQ((wav.size() - 44) % 2352, 0u);
  EXPECT_EQ(wav.compare(44, uploaded.size() - 44, uploaded, 44), 0) << "the samples as uploaded";
  std::string whole = root_.path() + "/disc.wav";
  tavsim({"extract", "0", whole});
  EXPECT_GT(readFile(whole).size(), 3 * 44100 * 4u * 2);
  std::vector<std::string> sessions = sessionsLines();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(fields(sessions[0])[6], "A");
}

// The drive's faults through the real wodim, one disc each: a power
// calibration error is retried after the medium was ejected and loaded
// (twice at most), the others end the job with their error. Every failed
// disc leaves a "sessions" line with its error in one field and one mail;
// an owner with a blank in its name stays one field too.
TEST_F(Burn, DriveFaultsAreRetriedOrReportedWithHistoryAndMail) {
  makeMachine();
  std::string mails = root_.path() + "/mails";
  root_.writeStandIn("mail", "#!/bin/sh\n{ echo \"ARGS $*\"; cat; echo END; } >> " + mails + "\n");
  root_.addConfig("eMailOnError admin@example.com");
  startDaemon();
  CommandClient client = enteredClient(4);
  ASSERT_EQ(client.reply("user 1000 al%20ice"), "OK ");
  struct Case {
    std::vector<std::string> faults;
    std::string reply;
    std::vector<int> retries;
  };
  const Case cases[] = {
      {{"opc"}, "OK cdrecord success", {1}},
      {{"opc", "opc", "opc"}, "ERR power calibration area error", {1, 2}},
      {{"may-not-fit"}, "ERR may not fit", {}},
      {{"write-error"}, "ERR write error", {}},
  };
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    tavsim({"insert", "0", "CD-R"});
    for (const std::string& fault : c.faults) tavsim({"fault", "0", fault});
    std::string before = daemon().output();
    ASSERT_EQ(client.reply("newSession FAULT"), "OK ");
    ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"big.bin", bigFile()}}));
    std::vector<std::string> lines = job(client, "burnSession");
    EXPECT_EQ(lines.back(), c.reply) << ::testing::PrintToString(lines);
    std::string log = daemon().output().substr(before.size());
    for (int retry : {1, 2, 3}) {
      bool expected = std::find(c.retries.begin(), c.retries.end(), retry) != c.retries.end();
      EXPECT_EQ(log.find("Server::run_cdrecord() retry " + std::to_string(retry)) != std::string::npos, expected)
          << retry;
    }
    std::vector<std::string> sessions = sessionsLines();
    ASSERT_FALSE(sessions.empty());
    std::vector<std::string> f = fields(sessions.back());
    ASSERT_EQ(f.size(), 8u) << sessions.back();
    EXPECT_EQ(f[2], "unknown-1000-al_ice");
    std::string result = c.reply.substr(c.reply.find(' ') + 1);
    if (c.reply.rfind("OK", 0) == 0) {
      EXPECT_EQ(f[7], "OK");
    } else {
      std::replace(result.begin(), result.end(), ' ', '_');
      EXPECT_EQ(f[7], result);
      ++failures;
    }
    std::string sent = readFile(mails);
    EXPECT_EQ(count(test::readLines(mails), "ARGS -s CD-Writer-Error admin@example.com"), failures) << sent;
    if (failures > 0) {
      EXPECT_NE(sent.find(sessions.back() + "\nEND\n"), std::string::npos) << sent;
    }
    EXPECT_EQ(client.reply("closeSession"), "OK ");
  }
  EXPECT_EQ(sessionsLines().size(), 4u);
  EXPECT_EQ(cdInfosLines().size(), 4u);
}

// A copy that fails fails the job once every worker has ended, and the
// reply says how many copies failed.
TEST_F(Burn, AFailedCopyIsCountedInTheReply) {
  makeMachine();
  startDaemon();
  CommandClient client = sessionClient("COPIES");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"big.bin", bigFile()}}));
  ASSERT_EQ(client.reply("setCopies 2"), "OK ");
  tavsim({"fault", "0", "write-error"});
  std::vector<std::string> lines = job(client, "burnSession");
  EXPECT_EQ(lines.back(), "ERR 2 of 2 copies failed: write error") << ::testing::PrintToString(lines);
  EXPECT_EQ(count(lines, "OK "), 0);
  EXPECT_EQ(count(lines, "ERR "), 1);
  EXPECT_EQ(client.reply("noop"), "OK ");
  EXPECT_EQ(sessionsLines().size(), 1u);
}

// Copies outside 1 to maxCopies and a session without tracks are refused.
TEST_F(Burn, NoCopiesAndNoTracksAreRefused) {
  makeMachine();
  startDaemon();
  CommandClient client = sessionClient("EMPTY");
  EXPECT_EQ(client.reply("burnSession"), "ERR empty session");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"a.txt", "alpha\n"}}));
  EXPECT_EQ(client.reply("setCopies 0"), "ERR missing or invalid argument");
  EXPECT_EQ(client.reply("burnSession"), "ERR invalid number of copies 0 (1 to 10)");
  EXPECT_TRUE(sessionsLines().empty());
  EXPECT_NE(tavsim({"show", "0"}).find("blocks, blank"), std::string::npos);
}

// Jobs that go on without the client: "offline" answers once the writer
// is reserved, "--reserveWriterOffline" at once; the client hangs up and
// the disc is still written and recorded.
TEST_F(Burn, OfflineJobsFinishAfterTheClientHungUp) {
  makeMachine();
  startDaemon();
  const std::pair<const char*, const char*> cases[] = {
      {"burnSession offline", "OK burning offline"},
      {"burnSession --reserveWriterOffline", "OK reserving and burning offline"},
  };
  size_t done = 0;
  for (const auto& [command, reply] : cases) {
    SCOPED_TRACE(command);
    tavsim({"insert", "0", "CD-R"});
    CommandClient client = sessionClient("OFFLINE");
    ASSERT_NO_FATAL_FAILURE(putNestedTree(client));
    std::vector<std::string> lines = job(client, command);
    EXPECT_EQ(lines.back(), reply) << ::testing::PrintToString(lines);
    client.close();
    ++done;
    for (int i = 0; i < 600 && sessionsLines().size() < done; ++i) ::usleep(100 * 1000);
    std::vector<std::string> sessions = sessionsLines();
    ASSERT_EQ(sessions.size(), done);
    EXPECT_EQ(fields(sessions.back())[7], "OK");
    EXPECT_EQ(listing(extract()), kFirstTree);
    // The history line comes before the job's end ejects the disc and
    // frees the writer: the next disc goes in only once the job's
    // connection has ended, or an eject would take it out again.
    bool ended = false;
    for (int i = 0; i < 400 && !ended; ++i) {
      ended = body(get(daemon().port(), "/status.json")).find("\"openConnections\": 0,") != std::string::npos;
      if (!ended) ::usleep(50 * 1000);
    }
    ASSERT_TRUE(ended);
    EXPECT_NE(tavsim({"show", "0"}).find("tray open"), std::string::npos) << "ejected when done";
  }
}

}  // namespace
}  // namespace tav::e2e
