#include "web/writer_view.h"

#include "engine/writer_table.h"

namespace tav {

// The table carries the state; the other figures join it with the
// reservation and the writing steps, and are read here when they exist.
WriterView viewWriter(const WriterTable& table, int index) {
  WriterView view;
  if (index < 0 || index >= WriterTable::size()) return view;
  view.state = table[index].state.load();
  return view;
}

}  // namespace tav
