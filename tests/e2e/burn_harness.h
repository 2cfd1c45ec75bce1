// The fixture of the burn and image tests: a daemon on a simulated machine
// of CD writers with blank CD-Rs, quick settings (no grace time, trays
// left closed at the reservation), uploads of a nested tree with a linked
// export file, the lines of a job up to its final reply, the disc read
// back with isoinfo and the history files. The test's thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/store_test_util.h"

namespace tav::e2e {

inline constexpr int kBurnMillis = 120000;

class BurnTest : public DaemonTest {
 protected:
  // `writers` CD writers, each with a blank CD-R; the settings every burn
  // test shares.
  void makeMachine(int writers = 1) {
    std::vector<std::string> create = {"create", "--speedup=1000"};
    for (int i = 0; i < writers; ++i) create.push_back("cd");
    tavsim(create);
    for (int i = 0; i < writers; ++i) tavsim({"insert", std::to_string(i), "CD-R"});
    for (const char* line : {"ejectOnReservation off", "gracetime 0", "organization ACME"}) root_.addConfig(line);
    writeFile(root_.configDir() + "/default_files/README.txt", "written by TAVserver\n");
  }

  std::string tavsim(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--dir=" + root_.simDir()};
    all.insert(all.end(), args.begin(), args.end());
    ProgramResult result = runProgram(buildProgram("tavsim"), all, root_);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  // A client named alice (owner "unknown-1000-alice") in a new session.
  CommandClient sessionClient(const std::string& session, int level = 0) {
    CommandClient client = enteredClient(level);
    EXPECT_EQ(client.reply("user 1000 alice"), "OK ");
    EXPECT_EQ(client.reply("newSession " + session), "OK ");
    return client;
  }

  // Uploads the files (path, contents) into the session's data track.
  static void putFiles(CommandClient& client, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, contents] : files) {
      ASSERT_EQ(uploadReply(client, "putFile " + path + " " + std::to_string(contents.size()) + " 644 1000000000",
                            contents),
                "OK file stored")
          << path;
    }
  }

  // The nested tree of the first session: a big file (wodim wants more
  // than a tiny track before it writes), a deep one and an export file
  // linked in.
  void putNestedTree(CommandClient& client) {
    writeFile(root_.exportDir() + "/shared.txt", "from the export directory\n");
    ASSERT_NO_FATAL_FAILURE(putFiles(client, {{"docs/a.txt", "alpha\n"},
                                              {"docs/deep/b.txt", "beta\n"},
                                              {"docs/big.bin", bigFile()}}));
    ASSERT_EQ(client.reply("linkFile shared.txt docs/shared.txt"), "OK file linked");
  }
  static std::string bigFile() { return std::string(2 << 20, 'x'); }

  // Every line of the job up to and including its final reply.
  static std::vector<std::string> job(CommandClient& client, const std::string& line) {
    client.send(line);
    return readReply(client, kBurnMillis);
  }

  // The HINT lines' first words in their order, each run of one kind once
  // ("HINT Track 01: 1 of 2" counts as "Track").
  static std::vector<std::string> hintKinds(const std::vector<std::string>& lines) {
    std::vector<std::string> kinds;
    for (const std::string& line : lines) {
      if (line.rfind("HINT ", 0) != 0) continue;
      std::string text = line.substr(5);
      std::string kind = text.substr(0, text.find_first_of(" 0123456789"));
      if (kind == "writer" || kind == "CD" || kind == "making" || kind == "image" || kind == "cdrecord") kind = text;
      if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    return kinds;
  }

  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static int count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  // The disc of drive `drive` as an image file.
  std::string extract(int drive = 0) {
    std::string disc = root_.path() + "/disc" + std::to_string(drive) + ".iso";
    tavsim({"extract", std::to_string(drive), disc});
    return disc;
  }

  // The Rock Ridge paths of the session at the block, sorted, one a line.
  static std::string listing(const std::string& image, long sessionStart = 0) {
    std::vector<std::string> args{"isoinfo", "-R", "-f", "-i", image};
    if (sessionStart > 0) args.insert(args.end(), {"-T", std::to_string(sessionStart)});
    test::CapturedRun run = test::runCaptured(args);
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < run.out.size()) {
      size_t end = run.out.find('\n', start);
      if (end == std::string::npos) end = run.out.size();
      if (end > start) paths.push_back(run.out.substr(start, end - start));
      start = end + 1;
    }
    std::sort(paths.begin(), paths.end());
    std::string sorted;
    for (const std::string& path : paths) sorted += path + "\n";
    return sorted;
  }
  static std::string isoFile(const std::string& image, const std::string& path) {
    return test::runCaptured({"isoinfo", "-R", "-i", image, "-x", path}).out;
  }
  static std::string descriptor(const std::string& image) {
    return test::runCaptured({"isoinfo", "-d", "-i", image}).out;
  }

  std::vector<std::string> sessionsLines() const { return test::readLines(root_.logDir() + "/sessions"); }
  std::vector<std::string> cdInfosLines() const { return test::readLines(root_.logDir() + "/CDinfos"); }

  // Blank-separated fields of a history line.
  static std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= line.size()) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      if (end > start) out.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
};

}  // namespace tav::e2e
