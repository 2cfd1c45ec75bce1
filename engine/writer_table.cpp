/*
 * Looks for a writer that is writing with its fifo at 99 percent or less; a low fifo in another
 * state does not count.
 */
#include "engine/writer_table.h"

namespace tav {

bool WriterTable::writerStarving() const {
  for (const WriterState& entry : entries_) {
    if (entry.state.load() == kWriterWriting && entry.fifo.load() <= 99) return true;
  }
  return false;
}

}  // namespace tav
