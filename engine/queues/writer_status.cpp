/*
 * Turns the writer table into one line of text per writer, numbered from 1. Each entry's state is
 * loaded once and decides the whole wording, so a line cannot mix two states. The percentage is a
 * separate load and may be slightly newer than the state.
 */
#include "engine/queues/writer_status.h"

#include <algorithm>
#include <array>

#include "foundation/exception.h"

namespace tav {

namespace {

// The working states by their code, from blanking (2) on.
constexpr std::array<const char*, 6> kWorkingStates = {"blanking", "creating image", "writing",
                                                       "fixating", "verifying",      "reading"};

std::string stateText(const WriterState& entry, bool showUsers, time_t now) {
  int state = entry.state.load();
  if (state == kWriterFree) return "free";
  if (state == kWriterReserved) {
    std::string text = "reserved";
    if (showUsers) text += " by " + entry.holderName();
    // An end already passed counts as 0. Hours do not wrap at a day: 90061 seconds give 25:01:01.
    long left = std::max<long>(0, static_cast<long>(entry.reservationEnd.load() - now));
    return text + formatText(32, " %02ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
  }
  // Writing (4) gives index 2. A code past the last name, such as 8, reads "busy".
  size_t working = static_cast<size_t>(state - kWriterBlanking);
  const char* name = working < kWorkingStates.size() ? kWorkingStates[working] : "busy";
  return formatText(64, "%s %d%%", name, entry.percentage.load());
}

}  // namespace

std::vector<std::string> writerStatusTexts(const WriterTable& table, const std::vector<WriterRecord>& writers,
                                           bool showUsers, time_t now) {
  std::vector<std::string> lines;
  // Records beyond the table's 20 entries get no line.
  for (size_t i = 0; i < writers.size() && i < static_cast<size_t>(WriterTable::size()); ++i) {
    lines.push_back(std::to_string(i + 1) + " " + writers[i].description + " " +
                    stateText(table[static_cast<int>(i)], showUsers, now));
  }
  return lines;
}

}  // namespace tav
