/*
 * Turns one HistoryEntry into its two log lines and, for a failed disc, the error mail.
 * writeHistory drives the rest: it builds the "sessions" line once, appends it, gives that same
 * text to errorMail as the body, and appends the "CDinfos" line last. Texts from the entry pass
 * through historyField before they enter a line, so only the separators are blanks. Nothing is
 * kept between calls.
 */
#include "engine/jobs/history_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/exception.h"
#include "foundation/files.h"
#include "foundation/text.h"

namespace tav {

namespace {

constexpr size_t kLineMax = 8192;

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "%02d:%02d:%02d" of the time from `from` to `to`; a clock that went
// back counts as no time.
std::string duration(time_t from, time_t to) {
  long long seconds = to > from ? static_cast<long long>(to - from) : 0;
  // Hours do not wrap into days: 90000 seconds give 25:00:00.
  return formatText(64, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// When the writing of this disc began; a disc whose writing never began
// took no writing time (the writer's write start is then 0, or that of an
// earlier job on the writer).
time_t writingBegan(const HistoryEntry& entry) {
  // Falling back to entry.now makes the caller compute the duration from now to now, 00:00:00.
  return entry.writeStart > 0 && entry.writeStart >= entry.jobStart ? entry.writeStart : entry.now;
}

}  // namespace

std::string sessionKind(bool firstTrackIsDataDirectory, std::string_view firstTrack) {
  if (firstTrackIsDataDirectory) return "S";
  return endsWith(firstTrack, ".wav") ? "A" : "I";
}

std::string historyField(std::string_view text) {
  if (text.empty()) return "_";
  std::string field(text);
  for (char& c : field) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare below the blank
    // and UTF-8 letters would turn into "_".
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F) c = '_';
  }
  return field;
}

unsigned long long writtenBytes(const MediumState& medium) {
  long long blocks = static_cast<long long>(medium.blocksCurrent) - medium.blocksRemaining;
  if (blocks <= 0 || medium.sectorSize < 512) return 0;
  // The division by 512 comes first and drops the remainder, so a 2352-byte sector counts as 4
  // units. 9943 blocks of 2048 bytes give 9943 * 4 / 2 = 19886 KB, returned as 20363264 bytes.
  unsigned long long kilobytes = static_cast<unsigned long long>(blocks) * (medium.sectorSize / 512) / 2;
  return kilobytes * 1024;
}

std::string sessionsLine(const HistoryEntry& entry) {
  std::string line = formatText(kLineMax, "%s %-20s %s %s %llu %s %s", dateTime(entry.now).c_str(),
                                historyField(entry.ownerId).c_str(), duration(entry.sessionTime, entry.jobStart).c_str(),
                                duration(writingBegan(entry), entry.now).c_str(), writtenBytes(entry.medium),
                                historyField(entry.kind).c_str(), historyField(entry.result).c_str());
  if (entry.projectInfo) {
    // All four texts are added or none; an empty one still takes its place as "_".
    for (const std::string* text : {&entry.projectFrom, &entry.projectTo, &entry.projectLabel, &entry.projectContents}) {
      line += " " + historyField(*text);
    }
  }
  return line + "\n";
}

std::string cdInfosLine(const HistoryEntry& entry) {
  const MediumState& m = entry.medium;
  // The two -1 and "unknown" are the same for every disc; they hold columns 2 to 4 so that the
  // medium's type stays the fifth.
  return formatText(kLineMax, "%-4d %4d %4d %14s %2s %6d %6d %6d %2d %s\n", m.manufacturerIndex, -1, -1, "unknown",
                    m.erasable ? "RW" : "R", m.blocksTotal, m.blocksCurrent, m.blocksRemaining, m.writingSpeed,
                    historyField(entry.result).c_str());
}

bool appendHistoryLine(const std::string& path, std::string_view line) {
  // O_CLOEXEC keeps the descriptor out of programs that another thread starts meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write: appends of other processes never land inside the line.
  ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  // An error (-1) and a short write both differ from the length, so either gives false.
  return written == static_cast<ssize_t>(line.size());
}

std::optional<ErrorMail> errorMail(const HistoryEntry& entry, const std::string& sessionsText,
                                   const std::string& recipient) {
  if (entry.result.rfind("OK", 0) == 0 || recipient.empty()) return std::nullopt;
  return ErrorMail{"CD-Writer-Error", recipient, entry.mailNotice + sessionsText};
}

std::string writeHistory(const std::string& logDir, const HistoryEntry& entry, const std::string& eMailOnError,
                         MailSender* mailer) {
  std::string sessions = sessionsLine(entry);
  // A failed append does not stop the steps below: the mail is built from the string, not from the
  // file.
  appendHistoryLine(joinPath(logDir, "sessions"), sessions);
  if (mailer != nullptr) {
    if (std::optional<ErrorMail> mail = errorMail(entry, sessions, eMailOnError)) mailer->send(*mail);
  }
  appendHistoryLine(joinPath(logDir, "CDinfos"), cdInfosLine(entry));
  return sessions;
}

}  // namespace tav
