// ThrottledLine lets a log line that a hostile client could repeat at will
// (a connection closed at its deadline, one refused for want of
// descriptors) reach the log at most once a minute: the events in between
// are counted and the next line carries their number.
// Used by the accept loop only (one thread).
#pragma once

#include <ctime>

namespace tav {

class ThrottledLine {
 public:
  static constexpr time_t kInterval = 60;

  // Counts `events` at `now`; returns how many to report when a line is
  // due (the first event ever, or the first once a minute has passed since
  // the last line), 0 otherwise.
  int add(int events, time_t now);

 private:
  int pending_ = 0;
  bool reported_ = false;
  time_t lastLine_ = 0;
};

}  // namespace tav
