/*
 * Adds up events until a line is due; a clock set back makes one due too.
 */
#include "server/throttled_line.h"

namespace tav {

int ThrottledLine::add(int events, time_t now) {
  pending_ += events;
  if (pending_ == 0 || (reported_ && now - lastLine_ < kInterval && now >= lastLine_)) return 0;
  int count = pending_;
  pending_ = 0;
  reported_ = true;
  lastLine_ = now;
  return count;
}

}  // namespace tav
