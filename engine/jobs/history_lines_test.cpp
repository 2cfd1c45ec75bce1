/*
 * Checks the exact text of the history lines, the size arithmetic behind them, and what
 * writeHistory leaves in its files and gives to the mailer. Tests of whole lines start from
 * dataDisc(), a successful data disc, and change just the fields they are about. The last test
 * runs the full path in a temporary directory with a mailer that records instead of sending.
 */
#include "engine/jobs/history_lines.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "foundation/text.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

// A fixed time. The expected lines build their stamp with dateTime as well, so they hold in
// whichever time zone the test runs.
constexpr time_t kNow = 1766280000;

// The figures give round expectations: from session to job 3723 - 60 = 3663 seconds, 01:01:03;
// writing 45 seconds; 359849 - 349906 = 9943 blocks, 20363264 bytes.
HistoryEntry dataDisc() {
  HistoryEntry entry;
  entry.now = kNow;
  entry.ownerId = "alice";
  entry.sessionTime = kNow - 3723;  // 1:02:03 before the job
  entry.jobStart = kNow - 60;
  entry.writeStart = kNow - 45;
  entry.medium.blocksTotal = 359849;
  entry.medium.blocksCurrent = 359849;
  entry.medium.blocksRemaining = 349906;
  entry.medium.manufacturerIndex = 12;
  entry.medium.writingSpeed = 8;
  entry.kind = "S";
  entry.result = "OK";
  return entry;
}

TEST(HistoryLinesTest, SessionsLine) {
  HistoryEntry entry = dataDisc();
  // (359849 - 349906) blocks of 2048 bytes
  EXPECT_EQ(sessionsLine(entry), dateTime(kNow) + " alice                01:01:03 00:00:45 20363264 S OK\n");
  entry.projectInfo = true;
  entry.projectFrom = "Bob Smith";
  entry.projectTo = "-";
  entry.projectLabel = "";
  // The tab and the line feed must both go, since a line feed would split the entry into two
  // lines.
  entry.projectContents = "a\tb\nc";
  entry.result = "may not fit";
  EXPECT_EQ(sessionsLine(entry),
            dateTime(kNow) + " alice                01:01:03 00:00:45 20363264 S may_not_fit Bob_Smith - _ a_b_c\n");
}

// A job that failed before it wrote (no medium, a refused one) took no
// writing time: not the time since 1970, nor since an earlier job wrote.
TEST(HistoryLinesTest, ADiscNeverWrittenTookNoWritingTime) {
  HistoryEntry entry = dataDisc();
  entry.result = "reservation timeout";
  // 0 stands for a writer that has not written; kNow - 7200 lies before jobStart (kNow - 60), so
  // it belongs to an earlier job.
  for (time_t writeStart : {time_t{0}, kNow - 7200}) {
    entry.writeStart = writeStart;
    EXPECT_EQ(sessionsLine(entry), dateTime(kNow) + " alice                01:01:03 00:00:00 20363264 S reservation_timeout\n")
        << writeStart;
  }
}

TEST(HistoryLinesTest, EveryFieldStaysInItsPlace) {
  HistoryEntry entry = dataDisc();
  // Longer than the 20 columns of the owner field: the name must come out whole, as the width only
  // pads.
  entry.ownerId = "host-1000-a very long user name\nnext";
  entry.kind = "AD";
  // The blank after \x01 also ends the hex escape. Control byte and blank are replaced one by one,
  // which gives two "_" in a row.
  entry.result = "Sense\x01 error \x7f";
  // More blocks remaining than current makes the difference negative, and the size must then be 0.
  entry.medium.blocksCurrent = 100;
  entry.medium.blocksRemaining = 200;
  std::string line = sessionsLine(entry);
  EXPECT_EQ(line, dateTime(kNow) + " host-1000-a_very_long_user_name_next 01:01:03 00:00:45 0 AD Sense__error__\n");
  StringTokenizer fields(line);
  std::vector<std::string> tokens;
  while (fields.hasMoreTokens()) tokens.push_back(fields.nextToken());
  // Date and time, owner, two durations, size, kind and result: eight fields without project
  // texts.
  ASSERT_EQ(tokens.size(), 8u);
  EXPECT_EQ(tokens[5], "0");  // the size, where the status pages read it

  entry.ownerId = "";
  // Offset 18 skips the 17 characters of the stamp and a blank; 29 covers the padded owner (20), a
  // blank and the duration (8).
  EXPECT_EQ(sessionsLine(entry).substr(18, 29), "_                    01:01:03");
}

TEST(HistoryLinesTest, CdInfosLine) {
  HistoryEntry entry = dataDisc();
  EXPECT_EQ(cdInfosLine(entry), "12     -1   -1        unknown  R 359849 359849 349906  8 OK\n");
  entry.medium.erasable = true;
  entry.medium.manufacturerIndex = -2;
  entry.result = "write error";
  EXPECT_EQ(cdInfosLine(entry), "-2     -1   -1        unknown RW 359849 359849 349906  8 write_error\n");
}

TEST(HistoryLinesTest, WrittenBytesAndKinds) {
  MediumState medium;
  medium.blocksCurrent = 338506;
  medium.blocksRemaining = 336861;
  EXPECT_EQ(writtenBytes(medium), 1645ULL * 2048);
  medium.sectorSize = 2352;  // audio: four 512-byte units per sector, as the figure counts
  // 2352 / 512 is 4 in whole numbers, so the result equals that of 2048-byte sectors.
  EXPECT_EQ(writtenBytes(medium), 1645ULL * 4 / 2 * 1024);
  // A negative remainder adds to the count: 338506 + 5 = 338511 blocks.
  medium.blocksRemaining = -5;
  medium.sectorSize = 2048;
  EXPECT_EQ(writtenBytes(medium), 338511ULL * 2048);
  medium.blocksRemaining = 338506;
  EXPECT_EQ(writtenBytes(medium), 0u);

  EXPECT_EQ(sessionKind(true, "/s/track001"), "S");
  EXPECT_EQ(sessionKind(false, "/s/track001.wav"), "A");
  EXPECT_EQ(sessionKind(false, "/s/track001.iso"), "I");
}

// Keeps a copy of each mail, because the one writeHistory passes ends with that call.
class RecordingMailer : public MailSender {
 public:
  bool send(const ErrorMail& mail) override {
    mails.push_back(mail);
    return true;
  }
  std::vector<ErrorMail> mails;
};

TEST(HistoryLinesTest, FilesAndTheErrorMail) {
  test::TempDir dir;
  RecordingMailer mailer;
  HistoryEntry entry = dataDisc();
  std::string first = writeHistory(dir.path(), entry, "admin@example.org", &mailer);
  EXPECT_TRUE(mailer.mails.empty());
  entry.result = "write error";
  std::string second = writeHistory(dir.path(), entry, "admin@example.org", &mailer);
  ASSERT_EQ(mailer.mails.size(), 1u);
  EXPECT_EQ(mailer.mails[0].subject, "CD-Writer-Error");
  EXPECT_EQ(mailer.mails[0].recipient, "admin@example.org");
  EXPECT_EQ(mailer.mails[0].body, second);
  // Without a recipient the failed disc sends no mail but still gets its lines. The entry is
  // unchanged, so the "sessions" file ends with the second line twice.
  writeHistory(dir.path(), entry, "", &mailer);
  EXPECT_EQ(mailer.mails.size(), 1u);

  EXPECT_EQ(test::readFile(dir / "sessions"), first + second + second);
  EXPECT_EQ(test::readFile(dir / "CDinfos"), cdInfosLine(dataDisc()) + cdInfosLine(entry) + cdInfosLine(entry));
  // O_CREAT makes the file but not its directory, so the open fails.
  EXPECT_FALSE(appendHistoryLine(dir / "missing/sessions", "x\n"));
}

}  // namespace
}  // namespace tav
