/*
 * Copies one writer's table entry into a plain struct by separate atomic loads, so the fields may
 * come from slightly different moments; queueLength stays 0 here.
 */
#include "web/writer_view.h"

#include <algorithm>

#include "engine/queues/writer_table.h"

namespace tav {

WriterView viewWriter(const WriterTable& table, int index, time_t now) {
  WriterView view;
  // A bad index yields the default view instead of reading outside the table.
  if (index < 0 || index >= WriterTable::size()) return view;
  const WriterState& entry = table[index];
  view.outOfService = entry.outOfService.load();
  view.outOfServiceAfter = entry.outOfServiceAfter.load();
  view.failedDiscs = entry.failedDiscs.load();
  view.state = entry.state.load();
  if (view.state == kWriterFree) return view;  // a free writer belongs to no one
  view.percentage = entry.percentage.load();
  view.jobNumber = entry.jobNumber.load();
  view.reservedBy = entry.holderName();
  view.medium = entry.mediumSnapshot().mediumType;
  // An expired reservation gives 0, never a negative time.
  view.secondsLeft = static_cast<int>(std::max<time_t>(0, entry.reservationEnd.load() - now));
  return view;
}

}  // namespace tav
