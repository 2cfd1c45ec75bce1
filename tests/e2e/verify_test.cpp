// Verification of written discs end to end on the simulated machine, with
// TAVverify-dummy reading the simulated medium: a data CD that passes, a
// disc that differs from its session, a verification the client cancels,
// and an image file written onto a CD and a DVD.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/e2e/burn_harness.h"

namespace tav::e2e {
namespace {

class Verify : public BurnTest {
 protected:
  // A daemon on one CD writer with a blank CD-R and the drive's faults
  // armed, and a client with the nested tree in a session to be verified.
  CommandClient verifiedSession(const std::string& name, const std::vector<std::string>& faults = {}) {
    makeMachine();
    for (const std::string& fault : faults) tavsim({"fault", "0", fault});
    startDaemon();
    CommandClient client = sessionClient(name);
    putNestedTree(client);
    EXPECT_EQ(client.reply("setVerify"), "OK ");
    return client;
  }
  // The lines from "HINT verifying" on.
  static std::vector<std::string> fromVerifying(const std::vector<std::string>& lines) {
    auto at = std::find(lines.begin(), lines.end(), "HINT verifying");
    return std::vector<std::string>(at, lines.end());
  }
  // The result field of the last history line.
  std::string lastResult() {
    std::vector<std::string> sessions = sessionsLines();
    if (sessions.empty()) return "";
    std::vector<std::string> f = fields(sessions.back());
    return f.size() >= 8 ? f[6] + " " + f[7] : sessions.back();
  }
};

// A verified data CD: the verifier's progress reaches the client, its
// percentages are counted against what this session wrote, and the disc
// is recorded as good.
TEST_F(Verify, ADataCdIsVerified) {
  CommandClient client = verifiedSession("CHECKED");
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  std::vector<std::string> verifying = fromVerifying(lines);
  ASSERT_FALSE(verifying.empty()) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT CD was closed"));
  std::vector<std::string> progress, percents;
  for (const std::string& line : verifying) {
    if (std::regex_match(line, std::regex(R"(TAVverify \d+ MB, \d+)"))) progress.push_back(line);
    if (line.rfind("HINT percentDone ", 0) == 0) percents.push_back(line);
  }
  // The four files of the tree; the default file on the disc is no
  // difference.
  ASSERT_FALSE(progress.empty()) << ::testing::PrintToString(verifying);
  EXPECT_EQ(progress.back(), "TAVverify 2 MB, 4") << ::testing::PrintToString(verifying);
  ASSERT_FALSE(percents.empty());
  EXPECT_GT(std::stoi(percents.back().substr(17)), 50) << ::testing::PrintToString(verifying);
  EXPECT_EQ(count(verifying, "TAVverify error:"), 0);
  EXPECT_EQ(lastResult(), "S OK");
}

// A disc that differs from its session in one byte of the big file: one
// error line, the job fails with the count, and the history keeps it.
TEST_F(Verify, ADifferenceOnTheDiscFailsTheJob) {
  // Block 600 lies inside big.bin, which fills most of the session.
  CommandClient client = verifiedSession("CORRUPT", {"corrupt=600"});
  std::vector<std::string> lines = job(client, "burnSession");
  EXPECT_EQ(lines.back(), "ERR 1 verify errors") << ::testing::PrintToString(lines);
  std::vector<std::string> verifying = fromVerifying(lines);
  EXPECT_EQ(count(verifying, "TAVverify error: docs/big.bin: differs at byte "), 1)
      << ::testing::PrintToString(verifying);
  EXPECT_EQ(count(verifying, "TAVverify error:"), 1);
  EXPECT_EQ(lastResult(), "S 1_verify_errors");
  EXPECT_EQ(client.reply("noop"), "OK ");
}

// A protocol level 6 client asks for Rock Ridge and Joliet names itself;
// without either the disc shows only ISO 9660 names, under which the
// verifier finds each file all the same, with the administrator's mkisofs
// words as well.
struct NamesCase {
  const char* name;
  std::vector<std::string> options;
  const char* mkisofsArgs;
};

class VerifyNames : public Verify, public ::testing::WithParamInterface<NamesCase> {};

TEST_P(VerifyNames, EveryFileIsFoundUnderTheNameOnTheDisc) {
  const NamesCase& c = GetParam();
  makeMachine();
  root_.addConfig(std::string("mkisofsArgs ") + c.mkisofsArgs);
  startDaemon();
  CommandClient client = sessionClient("NAMES", 6);
  putNestedTree(client);
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"Mixed-Case/long-name-of-a-file+more-than-31-characters.text", "long\n"},
                                            {"Mixed-Case/archive.tar.gz", "tgz\n"}}));
  for (const std::string& option : c.options) ASSERT_EQ(client.reply(option), "OK ");
  ASSERT_EQ(client.reply("setVerify"), "OK ");
  std::vector<std::string> lines = job(client, "burnSession");
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(fromVerifying(lines));
  EXPECT_EQ(count(lines, "TAVverify error:"), 0);
  EXPECT_TRUE(has(lines, "TAVverify 2 MB, 6")) << ::testing::PrintToString(fromVerifying(lines));
}

INSTANTIATE_TEST_SUITE_P(
    RockRidgeJolietOrNeither, VerifyNames,
    ::testing::Values(NamesCase{"RockRidge", {"setRockRidge"}, "-disable-deep-relocation"},
                      NamesCase{"JolietOnly", {"setJoliet"}, "-disable-deep-relocation"},
                      NamesCase{"Neither", {}, "-disable-deep-relocation"},
                      NamesCase{"NeitherWithRelaxedNames", {}, "-disable-deep-relocation -d -N -allow-lowercase"}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// In simulation the readability probe runs only when the tool folder's
// readcd is the simulated machine's reader; an installation's readcd (the
// real readom, here one that always fails) is left out, and the disc is
// verified all the same.
class VerifyProbe : public Verify, public ::testing::WithParamInterface<bool> {};

TEST_P(VerifyProbe, TheReadcdProbeRunsOnlyWithTheSimulatedReader) {
  bool simulatedReader = GetParam();
  if (!simulatedReader) {
    std::filesystem::remove(root_.toolsDir() + "/readcd");
    test::writeScript(root_.toolsDir() + "/readcd", "#!/bin/sh\necho \"readom: no such device\" >&2\nexit 255\n");
  }
  CommandClient client = verifiedSession("PROBED");
  std::vector<std::string> lines = job(client, "burnSession");
  EXPECT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(lines, "HINT verifying"));
  bool probed = daemon().output().find("Process: \"" + root_.toolsDir() + "/readcd\"") != std::string::npos;
  EXPECT_EQ(probed, simulatedReader);
}

INSTANTIATE_TEST_SUITE_P(SimulatedOrInstalled, VerifyProbe, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SimulatedReader" : "InstalledReadom");
                         });

// "cancel" while the verifier reads: the job ends with an error, the
// verifier is gone, and the writer takes the next job at once.
TEST_F(Verify, ACancelStopsTheVerifier) {
  // A minute for the big file, should the cancel not reach the verifier.
  CommandClient client = verifiedSession("CANCELLED", {"slow-read=30000"});
  client.send("burnSession");
  std::vector<std::string> lines;
  while (std::optional<std::string> line = client.readLine(kBurnMillis)) {
    lines.push_back(*line);
    if (line->rfind("TAVverify ", 0) == 0 || isFinalReply(*line)) break;
  }
  ASSERT_TRUE(!lines.empty() && lines.back().rfind("TAVverify ", 0) == 0) << ::testing::PrintToString(lines);
  EXPECT_GT(daemon().childCount(), 0) << "the verifier runs";
  client.send("cancel");
  std::vector<std::string> rest = readReply(client, kBurnMillis);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "ERR verify cancelled") << ::testing::PrintToString(rest);
  EXPECT_EQ(daemon().childCount(), 0);
  EXPECT_EQ(lastResult(), "S verify_cancelled");

  tavsim({"insert", "0", "CD-R"});
  ASSERT_EQ(client.reply("newSession AFTER"), "OK ");
  ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"big.bin", bigFile()}}));
  std::vector<std::string> next = job(client, "burnSession");
  EXPECT_EQ(next.back(), "OK cdrecord success") << ::testing::PrintToString(next);
  EXPECT_EQ(hintKinds(next).front(), "writer reserved") << "no wait in the queue";
}

// A test write (the laser off) leaves the disc blank: there is nothing to
// compare, and the job that did what was asked is not failed for it.
TEST_F(Verify, ATestWriteIsNotVerified) {
  CommandClient client = verifiedSession("DUMMY");
  ASSERT_EQ(client.reply("setLaserOff"), "OK ");
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_FALSE(has(lines, "HINT verifying"));
  EXPECT_TRUE(daemon().waitForOutput("verify skipped: a test write leaves nothing to compare"));
  EXPECT_NE(tavsim({"show", "0"}).find("blocks, blank"), std::string::npos);
  EXPECT_EQ(lastResult(), "S OK");
}

// An ISO image uploaded as the session's first track, written as it is: on
// a CD by cdrecord, on a DVD+RW by growisofs from the file ("dev=" with the
// image). The disc holds the image from the session's start, and the
// verifier compares it byte for byte.
struct ImageCase {
  const char* drive;
  const char* medium;
  const char* kind;
  friend void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.medium; }
};

class VerifyImage : public Verify, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(VerifyImage, AnImageFileIsWrittenAsItIsAndVerified) {
  const ImageCase& c = GetParam();
  tavsim({"create", "--speedup=1000", c.drive});
  tavsim({"insert", "0", c.medium});
  for (const char* line : {"ejectOnReservation off", "gracetime 0"}) root_.addConfig(line);
  std::string tree = root_.path() + "/tree";
  writeFile(tree + "/inside.txt", "inside the image\n");
  writeFile(tree + "/big.bin", bigFile());
  std::string image = root_.path() + "/upload.iso";
  test::CapturedRun made = test::runCaptured({"genisoimage", "-quiet", "-R", "-o", image, tree});
  ASSERT_EQ(made.status, 0) << made.err;
  startDaemon();
  CommandClient client = sessionClient("IMAGE");
  std::string bytes = readFile(image);
  ASSERT_EQ(uploadReply(client, "putTrack iso " + std::to_string(bytes.size()), bytes), "OK file stored");
  ASSERT_EQ(client.reply(std::string("setMedium ") + c.medium), "OK ");
  ASSERT_EQ(client.reply("setVerify"), "OK ");
  std::vector<std::string> lines = job(client, "burnSession");
  ASSERT_EQ(lines.back(), "OK cdrecord success") << ::testing::PrintToString(lines);
  EXPECT_FALSE(has(lines, "HINT making image"));
  std::vector<std::string> verifying = fromVerifying(lines);
  ASSERT_FALSE(verifying.empty()) << ::testing::PrintToString(lines);
  EXPECT_EQ(count(verifying, "TAVverify error:"), 0) << ::testing::PrintToString(verifying);
  EXPECT_TRUE(has(verifying, "TAVverify 2 MB, 1")) << ::testing::PrintToString(verifying);
  if (std::string(c.drive) == "dvd") {
    EXPECT_TRUE(has(lines, "HINT growisofs started"));
    EXPECT_TRUE(std::regex_search(daemon().output(), std::regex(R"("/dev/scd0=/[^"]*/track001\.iso")")));
  }
  std::string disc = readFile(extract());
  ASSERT_GE(disc.size(), bytes.size());
  EXPECT_TRUE(disc.compare(0, bytes.size(), bytes) == 0) << "the disc holds the image";
  EXPECT_EQ(lastResult(), std::string(c.kind) + " OK");
  std::vector<std::string> f = fields(sessionsLines().back());
  ASSERT_GE(f.size(), 6u);
  EXPECT_GE(std::stoull(f[5]), bytes.size()) << "the history counts what was written";
}

INSTANTIATE_TEST_SUITE_P(OnCdAndDvd, VerifyImage,
                         ::testing::Values(ImageCase{"cd", "CD-R", "I"}, ImageCase{"dvd", "DVD+RW", "ID"}),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.drive); });

}  // namespace
}  // namespace tav::e2e
