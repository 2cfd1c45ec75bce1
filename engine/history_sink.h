// HistorySink is where a finished or failed disc's row goes besides the
// history files: the in-memory history that the status pages show. The
// engine defines it; the owner of that history implements it. Called by
// recordResult with the history mutex held, on any job thread.
#pragma once

#include <string>

namespace tav {

struct HistoryRow {
  std::string dateTime;  // YYYYMMDD hh:mm:ss
  std::string user;      // clientUserName@peer
  long long sizeKB = 0;  // what the disc holds from the job
  std::string result;    // "OK" or the error message
  std::string projectFrom, projectTo, projectLabel, projectContents;
};

class HistorySink {
 public:
  virtual ~HistorySink() = default;
  virtual void addHistory(const HistoryRow& row) = 0;
};

}  // namespace tav
