// The history a finished or failed disc leaves in logDir: one "sessions"
// line (when, who, how long, how much, what kind, the result, the project
// texts) and one "CDinfos" line (the medium's figures), each appended with
// a single write, and the error mail built from the "sessions" line. The
// lines are blank-separated fields that the status pages and other
// programs split, so no field may contain a blank, tab or control byte.
// Pure functions apart from the appends; the caller holds the history
// mutex so the lines of all connections stay whole and in order.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "process/medium_state.h"

namespace tav {

struct HistoryEntry {
  time_t now = 0;            // the time of the line
  std::string ownerId;
  time_t sessionTime = 0;    // the connection's session time
  time_t jobStart = 0;
  time_t writeStart = 0;     // the writer's write start
  MediumState medium;        // blocks, sector size, erasable, speed, manufacturer
  std::string kind;          // "S", "A", "I", "C", with "D" appended for a DVD
  std::string result;        // "OK" or the error message
  bool projectInfo = false;  // askForProjectInfo: the four texts follow
  std::string projectFrom, projectTo, projectLabel, projectContents;
  // Lines the error mail tells before the "sessions" line (each with its
  // line feed), such as the writer being taken out of service.
  std::string mailNotice;
};

// The job kind letter of a session by its first track: "S" for the data
// directory, "A" for a name ending in ".wav", "I" for another file.
std::string sessionKind(bool firstTrackIsDataDirectory, std::string_view firstTrack);

// Blanks, tabs and control bytes become "_"; an empty field becomes "_",
// so a reader that splits at blanks finds every field in its place.
std::string historyField(std::string_view text);

// The bytes the disc holds from this job: (current - remaining) blocks.
unsigned long long writtenBytes(const MediumState& medium);

// The lines with their line feed.
std::string sessionsLine(const HistoryEntry& entry);
std::string cdInfosLine(const HistoryEntry& entry);

// Appends the line to the file with one write (created with mode 0644).
// False when the file cannot be opened or written; history is best effort.
bool appendHistoryLine(const std::string& path, std::string_view line);

struct ErrorMail {
  std::string subject;    // "CD-Writer-Error"
  std::string recipient;
  std::string body;       // the "sessions" line
};

// The mail a failed disc sends: none when the result starts with "OK" or
// no recipient is configured (eMailOnError empty).
std::optional<ErrorMail> errorMail(const HistoryEntry& entry, const std::string& sessionsText,
                                   const std::string& recipient);

// The mail program; the daemon's implementation runs it, tests record.
class MailSender {
 public:
  virtual ~MailSender() = default;
  // True when the mail went out.
  virtual bool send(const ErrorMail& mail) = 0;
};

// recordResult's files: the "sessions" line, the error mail (when `mailer`
// is given and a mail is due), the "CDinfos" line, in this order. Returns
// the "sessions" line. Never throws; a file that cannot be written is
// skipped.
std::string writeHistory(const std::string& logDir, const HistoryEntry& entry, const std::string& eMailOnError,
                         MailSender* mailer);

}  // namespace tav
