/*
 * Feeds server lines to a JobFollower and compares the events as short texts. follow() uses one
 * follower for all its lines, so what an early line teaches, such as the writer's number, shows in
 * later events. The last test calls the follower directly, since waiting and writing are states
 * and not events.
 */
#include "client/job_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::client {
namespace {

// The events of the lines, one text per event: "type writer detail".
std::vector<std::string> follow(JobKind kind, const std::vector<std::string>& lines) {
  // Indexed by the value of EventType, so the order here must match the enum; a type added in the
  // middle there needs its name at the same place here.
  static const char* kTypes[] = {"queued", "reserved", "insert", "medium",  "rejected", "phase",
                                 "progress", "copy",   "message", "tool",   "result",   "job"};
  JobFollower follower(kind);
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (const JobEvent& e : follower.take(parseServerLine(line))) {
      std::string text = std::string(kTypes[static_cast<int>(e.type)]) + " " + std::to_string(e.writer);
      if (e.type == EventType::kPhase) text += " " + e.phase;
      // Cuts the fraction, so 33.3 is compared as 33.
      if (e.type == EventType::kProgress) text += " " + e.phase + " " + std::to_string(static_cast<int>(e.percent));
      if (e.type == EventType::kQueued || e.type == EventType::kCopyDone || e.type == EventType::kJob) text += " " + std::to_string(e.count);
      if (e.type == EventType::kInsert || e.type == EventType::kReserved) text += " " + e.writerName;
      if (e.type == EventType::kResult) text += std::string(e.ok ? " ok " : " failed ") + e.text;
      out.push_back(text);
    }
  }
  return out;
}

// Writer 0 turns into 1 once the reservation text has named "No. 1", although no line carries a
// tag. The empty INFO line and the "image ready" and "capacity" hints give no events.
TEST(JobFollower, FollowsAJobOnOneWriterFromTheQueueToTheResult) {
  std::vector<std::string> events = follow(
      JobKind::kBurn,
      {"INFO job 17", "HINT rank 2", "HINT rank 1", "INFO The CD-writer No. 1 (TAVSIM CD-RW SIM-4824 1.00) was reserved for 10 minutes.",
       "INFO Please insert a CD-R(W) and wait until it is ejected!", "INFO ", "HINT writer reserved",
       "HINT CD detected", "HINT making image", "HINT percentDone 50.5", "HINT percentDone 50.9", "HINT image ready",
       "HINT cdrecord started", "HINT capacity 719698 719698 693914", "HINT Track 01: 1 of 3",
       "CDRECORD Track 01:    1 of    3 MB written", "HINT fixating", "OK cdrecord success"});
  // The request to insert a disc does not name the writer itself; the name comes from the
  // reservation line before it. That request also gives two entries, a message and an insert.
  std::vector<std::string> expected = {
      "job 0 17",
      "queued 0 2",
      "queued 0 1",
      "message 1",
      "message 1",
      "insert 1 TAVSIM CD-RW SIM-4824 1.00",
      "reserved 1 TAVSIM CD-RW SIM-4824 1.00",
      "medium 1",
      "phase 1 image",
      "progress 1 image 50",  // the second 50 % is no news
      "phase 1 writing",
      "progress 1 writing 33",
      "tool 1",
      "phase 1 fixating",
      "result 1 ok cdrecord success",
  };
  EXPECT_EQ(events, expected);
}

// Lines of two writers are mixed, and each percentage must be matched with the phase of its own
// writer.
TEST(JobFollower, KeepsTheWritersOfParallelCopiesApart) {
  std::vector<std::string> events =
      follow(JobKind::kBurn, {"W2 HINT cdrecord started", "W1 HINT making image", "W2 HINT Track 01: 2 of 4",
                              "W1 HINT percentDone 10", "W2 101 cdrecord success (copy 1)", "W1 HINT cdrecord started",
                              "W1 101 cdrecord success (copy 2)", "OK cdrecord success"});
  // "copy 2 1" reads as writer 2 finishing copy 1. The final OK has no tag and no line named a
  // writer for untagged lines, so it stays with writer 0.
  std::vector<std::string> expected = {"phase 2 writing", "phase 1 image",   "progress 2 writing 50",
                                       "progress 1 image 10", "copy 2 1",    "phase 1 writing",
                                       "copy 1 2",        "result 0 ok cdrecord success"};
  EXPECT_EQ(events, expected);
}

// The same hint must give another phase for each kind of job. The writer is 0 because nothing
// named one.
TEST(JobFollower, NamesThePhasesOfBlankAndCopyJobsByWhatTheyDo) {
  EXPECT_EQ(follow(JobKind::kBlank, {"HINT cdrecord started"}), std::vector<std::string>{"phase 0 blanking"});
  EXPECT_EQ(follow(JobKind::kCopy, {"HINT cdrecord started"}), std::vector<std::string>{"phase 0 copying"});
}

// A job number counts only on an INFO line, so the hint is ignored. The 20 % has no phase to
// belong to, and 199 is none of the codes that cause events.
TEST(JobFollower, IgnoresHintsItDoesNotKnowAndProgressOutsideAPhase) {
  EXPECT_TRUE(follow(JobKind::kBurn, {"HINT job 17", "HINT percentDone 20", "HINT msinfo 0 0", "199 free"}).empty());
}

// A refusal arrives either as a numbered line or as a hint, and both must give the same type of
// event.
TEST(JobFollower, ReportsRefusedMediaAndFailures) {
  EXPECT_EQ(follow(JobKind::kBurn, {"W1 902 medium is blank -> eject", "HINT not empty -> eject",
                                    "ERR reservation timeout"}),
            (std::vector<std::string>{"rejected 1", "rejected 0", "result 0 failed reservation timeout"}));
}

TEST(JobFollower, TellsWaitingFromWriting) {
  JobFollower follower(JobKind::kBurn);
  // A reservation starts no phase, so the job still waits after both of these.
  follower.take(parseServerLine("W1 HINT writer reserved"));
  follower.take(parseServerLine("W2 HINT writer reserved"));
  EXPECT_TRUE(follower.waiting());
  follower.take(parseServerLine("W2 HINT cdrecord started"));
  // Writer 1 is still waiting here; one writer at work is enough.
  EXPECT_TRUE(follower.writing());
  // Between two copies the writer waits for the next medium again.
  follower.take(parseServerLine("W2 101 cdrecord success (copy 1)"));
  // The finished copy cleared writer 2's phase and writer 1 never had one, so nothing counts as
  // writing.
  EXPECT_TRUE(follower.waiting());
}

}  // namespace
}  // namespace tav::client
