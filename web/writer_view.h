// WriterView is what the status pages show of one writer: its state from
// the writer table and the figures the job flow keeps beside it (percentage
// done, the reserving user, the medium, the time left of a reservation).
// Read without locks, a momentary picture; any thread.
#pragma once

#include <ctime>
#include <string>

namespace tav {

class WriterTable;

struct WriterView {
  int state = 0;
  int percentage = 0;
  std::string reservedBy;  // clientUserName + "@" + peer; empty when unknown
  std::string medium;      // empty when unknown
  int secondsLeft = 0;     // of a reservation
  int queueLength = 0;     // connections waiting for it
  bool outOfService = false;
  int outOfServiceAfter = 0;  // failed discs in a row that took it out of service
  long failedDiscs = 0;       // since the daemon started
  int jobNumber = 0;          // of the job that holds it, 0: none
};

// `now` is the time the reservation's seconds left are counted from.
WriterView viewWriter(const WriterTable& table, int index, time_t now);

}  // namespace tav
