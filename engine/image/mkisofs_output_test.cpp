/*
 * Feeds tool messages to MkisofsOutputRules and compares the events that reach a recording sink,
 * first with fixed lines for both kinds of run and then with the output of the real genisoimage.
 * The rules keep no state between lines, so the table tests use a fresh sink for each line. The
 * last test ties two runs together: the extents announced by the measuring run must match the size
 * of the image made afterwards.
 */
#include "engine/image/mkisofs_output.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "engine/image/mkisofs_args.h"
#include "process/process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::TempDir;

// Every event as one text, in order.
class RecordingSink : public MkisofsSink {
 public:
  void notify(std::string_view kind, std::string_view text) override {
    // The raw lines are only counted, so the expected lists hold just the derived events and a
    // test can still check that every line was passed on.
    if (kind != "MKISOFS") events.push_back(std::string(kind) + " " + std::string(text));
    else ++messages;
  }
  void percentage(int percent) override { events.push_back("percentage " + std::to_string(percent)); }
  void scheduledExtents(int extents) override { events.push_back("scheduled " + std::to_string(extents)); }
  void imageSize(long long kilobytes) override { events.push_back("size " + std::to_string(kilobytes)); }

  std::vector<std::string> events;
  int messages = 0;
};

using Events = std::vector<std::string>;

TEST(MkisofsOutputTest, ImageRunLines) {
  struct Case {
    std::string line;
    Events expected;
  };
  // "30.82" gives the hint with its fraction and a percentage cut to 30. In "12, 13" no digit
  // follows the comma, so it is no decimal, and no blank follows the 12, so it gives no KByte
  // hint. 1642 extents of 2 KB make 3284, reported first as size and then as hint, in the order of
  // the rules. A bare "1642" has nothing behind it and matches no rule.
  const Case cases[] = {
      {" 30.82% done, estimate finish Sun Dec 20 19:02:28 2026", {"HINT percentDone 30.820000", "percentage 30"}},
      {"  1.71% done, estimate finish Sun Dec 20 19:02:28 2026", {"HINT percentDone 1.710000", "percentage 1"}},
      {" 42,50% done, estimate finish So 20 Dez 19:02:28 2026", {"HINT percentDone 42.500000", "percentage 42"}},
      {"12, 13", {}},
      {"1642 extents written (3 MB)", {"size 3284", "HINT KByte 3284"}},
      {"Total extents scheduled to be written = 1642", {"scheduled 1642"}},
      {"1642", {}},  // -print-size's bare number on standard output
      {"Writing:   The File(s)                             Start Block 25", {}},
      {"Done with: Ending Padblock                         Block(s)    150", {}},
      {"Using \"/dev/null\"", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    MkisofsOutputRules rules(sink, MkisofsLines::kImageRun);
    rules.line(c.line);
    EXPECT_EQ(sink.events, c.expected) << c.line;
    EXPECT_EQ(sink.messages, 1) << c.line;
  }
}

TEST(MkisofsOutputTest, StreamMessagesGiveOnlyTheProgress) {
  // A percent sign must follow the number, so "1642 extents written" gives nothing here. The
  // writer's percentage is not set by this kind of run.
  const std::pair<std::string, Events> cases[] = {
      {" 61.02% done, estimate finish Sun Dec 20 19:02:28 2026", {"HINT percentDone 61.020000"}},
      {" 61,02% done, estimate finish So 20 Dez 19:02:28 2026", {"HINT percentDone 61.020000"}},
      {"1642 extents written (3 MB)", {}},
      {"Total extents scheduled to be written = 1642", {}},
      {"Size of boot image is 4 sectors -> No emulation", {}},
  };
  for (const auto& [line, expected] : cases) {
    RecordingSink sink;
    MkisofsOutputRules rules(sink, MkisofsLines::kStreamMessages);
    rules.line(line);
    EXPECT_EQ(sink.events, expected) << line;
    EXPECT_EQ(sink.messages, 1);
  }
}

// The real genisoimage with the options a job gives it: its image run
// reports progress, the size and the hint; its measuring run the extents
// the image run then writes.
TEST(MkisofsOutputTest, RealGenisoimageRuns) {
  TempDir dir;
  std::string block(1 << 20, 'x');
  // The added digit makes each file one byte longer than 1 MiB, so it takes 513 sectors; four
  // files give at least 2052 extents, enough for several progress lines.
  for (int i = 0; i < 4; ++i) dir.write("track001/d" + std::to_string(i) + "/file.bin", block + std::to_string(i));
  MkisofsJob job;
  job.dataDirectory = dir / "track001";
  job.imageFile = dir / "image.iso";
  job.options.volumeID = "v";

  // Changes the shared job, so both runs differ in their output kind alone. The lines are read to
  // the end before the result is asked for.
  auto runWith = [&](MkisofsOutput output, RecordingSink& sink) {
    job.output = output;
    Process mkisofs("/usr/bin/genisoimage");
    startMkisofs(mkisofs, job, mkisofsCommand(job));
    MkisofsOutputRules rules(sink, MkisofsLines::kImageRun);
    while (std::optional<std::string_view> line = mkisofs.readLine(120)) rules.line(*line);
    return mkisofs.getResult();
  };

  RecordingSink measure;
  ASSERT_EQ(runWith(MkisofsOutput::kMeasure, measure), 0);
  // A single event also shows that the bare number printed by -print-size is not taken for a
  // figure.
  ASSERT_EQ(measure.events.size(), 1u);
  ASSERT_EQ(measure.events[0].rfind("scheduled ", 0), 0u);
  // Skips the 10 characters of "scheduled ".
  long long extents = std::stoll(measure.events[0].substr(10));

  RecordingSink image;
  ASSERT_EQ(runWith(MkisofsOutput::kImageFile, image), 0);
  long long bytes = static_cast<long long>(std::filesystem::file_size(job.imageFile));
  EXPECT_EQ(bytes, extents * 2048);
  // At least one progress pair and the two closing events; this also guards the step back by two
  // below.
  ASSERT_GE(image.events.size(), 4u);
  Events tail(image.events.end() - 2, image.events.end());
  EXPECT_EQ(tail, (Events{"size " + std::to_string(extents * 2), "HINT KByte " + std::to_string(extents * 2)}));
  // With -gui a progress line comes every 500 extents, each giving a hint
  // and the writer's percentage.
  size_t progress = image.events.size() - 2;
  EXPECT_EQ(progress % 2, 0u);
  // The division rounds down and one line may be missing: 2052 extents would require 2052 / 500 -
  // 1 = 3 progress lines.
  EXPECT_GE(progress / 2, static_cast<size_t>(extents / 500 - 1));
  for (size_t i = 0; i < progress; i += 2) {
    EXPECT_EQ(image.events[i].rfind("HINT percentDone ", 0), 0u) << image.events[i];
    EXPECT_EQ(image.events[i + 1].rfind("percentage ", 0), 0u) << image.events[i + 1];
  }
  EXPECT_GT(image.messages, 10);
}

}  // namespace
}  // namespace tav
