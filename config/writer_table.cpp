// The Config's writer table: the records the detection fills, the inquiry
// that describes each writer.

#include <algorithm>

#include "config/config.h"
#include "config/tool_run.h"
#include "config/writer_detection.h"
#include "config/writer_rules.h"
#include "foundation/exception.h"

namespace tav {

std::vector<WriterRecord> Config::writers() const {
  std::shared_lock lock(stateMutex_);
  // A negative count is raised to 0 before the cast, as it would otherwise turn into a huge size
  // and let every record through.
  size_t count = std::min(fields_.writers.size(), static_cast<size_t>(std::max(fields_.writerCount, 0)));
  return std::vector<WriterRecord>(fields_.writers.begin(), fields_.writers.begin() + static_cast<long>(count));
}

WriterRecord Config::writer(int index) const {
  std::shared_lock lock(stateMutex_);
  // Both limits are tested, so a count larger than the vector cannot lead to a read past its end.
  if (index < 0 || index >= fields_.writerCount || static_cast<size_t>(index) >= fields_.writers.size())
    throw Exception::format("invalid writer %d", index);
  return fields_.writers[static_cast<size_t>(index)];
}

void Config::setWriters(std::vector<WriterRecord> writers) {
  // Drives beyond the limit are dropped from the end: of 23 the last three go.
  if (writers.size() > static_cast<size_t>(kMaxWriterRecords)) writers.resize(kMaxWriterRecords);
  std::unique_lock lock(stateMutex_);
  // The size is read before the move empties the vector. Count and records change under one lock,
  // so readers see a matching pair.
  fields_.writerCount = static_cast<int>(writers.size());
  fields_.writers = std::move(writers);
}

void Config::detectWriters() { WriterDetection(*this).detectWriters(); }

void Config::identifyWriters() {
  // Works on a copy, so the state lock is not held while cdrecord runs. If one inquiry throws, the
  // stored table stays as it was.
  std::vector<WriterRecord> table = writers();
  for (WriterRecord& writer : table) {
    std::string description = inquire(writer.deviceArgument);
    // A run without labelled lines keeps the old description.
    if (!description.empty()) writer.description = std::move(description);
  }
  setWriters(std::move(table));
}

std::string Config::inquire(const std::string& deviceArgument) const {
  std::string result;
  int exit = runTool({toolPath("cdrecord"), {"dev=" + deviceArgument, "-inq"}}, [&](std::string_view line) {
    std::string piece = inquiryPiece(line);
    if (piece.empty()) return;
    if (!result.empty()) result += ' ';
    result += piece;
  });
  // A failed run discards the pieces already collected.
  if (exit != 0) throw Exception("Error running cdrecord dev=" + deviceArgument + " -inq");
  return result;
}

}  // namespace tav
