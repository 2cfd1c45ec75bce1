/*
 * Keeps the latest session results in memory, with running totals, for several threads under one
 * mutex. load fills the rows from the "sessions" file through the same add that later results use,
 * then moves the totals to the "before" figures. It therefore has to run before the first result
 * of this run is added.
 */
#include "engine/jobs/history.h"

#include <cstdio>
#include <memory>

#include "foundation/text.h"

namespace tav {

namespace {

std::string blanksFromUnderscores(std::string text) {
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void History::load(const std::string& logDir) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen((logDir + "/sessions").c_str(), "re"), &std::fclose);
  if (file) {
    char line[4096];
    while (std::fgets(line, sizeof line, file.get())) {
      std::vector<std::string> fields;
      StringTokenizer tokens(line, " \t\r\n");
      while (tokens.hasMoreTokens()) fields.push_back(tokens.nextToken());
      // Short or damaged lines are skipped; the check also makes the direct accesses to fields 0
      // to 5 below valid.
      if (fields.size() < 6 || !isNumber(fields[5])) continue;
      // Counts from 1, so field(8) is fields[7]; a column the line lacks gives an empty string.
      auto field = [&](size_t n) { return n <= fields.size() ? blanksFromUnderscores(fields[n - 1]) : std::string(); };
      HistoryRow row;
      row.date = fields[0];
      row.time = fields[1];
      row.user = fields[2];
      row.sizeInKBytes = static_cast<int64_t>(std::strtoull(fields[5].c_str(), nullptr, 10) / 1024);
      row.result = field(8);
      row.initiator = field(9);
      row.addressee = field(10);
      row.project = field(11);
      row.contents = field(12);
      add(std::move(row));
    }
  }
  // Locked only now because add takes the same mutex for each row. Failures read from the file are
  // dropped from the figures, though their rows stay.
  std::lock_guard guard(mutex_);
  figures_.sessionsBefore = figures_.sessionsThisRun;
  figures_.mBytesBefore = figures_.mBytesThisRun;
  figures_.sessionsThisRun = 0;
  figures_.mBytesThisRun = 0;
  figures_.kBytesThisRun = 0;
  figures_.failedThisRun = 0;
}

void History::add(HistoryRow row) {
  std::lock_guard guard(mutex_);
  addLocked(std::move(row));
}

// The caller must hold mutex_.
void History::addLocked(HistoryRow row) {
  if (row.result.find("OK") != std::string::npos) {
    ++figures_.sessionsThisRun;
    // Rounded down per row: two rows of 1000 KB add 0 here but 2000 to the KB total.
    figures_.mBytesThisRun += row.sizeInKBytes / 1024;
    figures_.kBytesThisRun += row.sizeInKBytes;
  } else {
    ++figures_.failedThisRun;
  }
  row.number = ++lastNumber_;
  if (rows_.size() < kCapacity) {
    rows_.push_back(std::move(row));
  } else {
    // Once full, the oldest row is replaced: slot 0 first, then 1, and round again.
    rows_[overwritten_ % kCapacity] = std::move(row);
    ++overwritten_;
  }
}

std::vector<HistoryRow> History::newest(size_t count) const {
  std::lock_guard guard(mutex_);
  std::vector<HistoryRow> rows;
  size_t stored = rows_.size();
  size_t end = stored + overwritten_;  // position after the newest row
  // Newest first. After one overwrite, end is kCapacity + 1, so i = 0 gives slot 0, the row just
  // replaced.
  for (size_t i = 0; i < count && i < stored; ++i) rows.push_back(rows_[(end - 1 - i) % kCapacity]);
  return rows;
}

HistoryFigures History::figures() const {
  std::lock_guard guard(mutex_);
  return figures_;
}

}  // namespace tav
