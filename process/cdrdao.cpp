#include "process/cdrdao.h"

#include "process/process_scan.h"

namespace tav {

void CdrdaoParser::examine(std::string_view line) {
  lastLineKind_ = kOtherLine;
  // The track list of the source: a row of track 1 that is a data track.
  ScannedValues track = scanLine(line, "%d DATA %d");
  if (track.count == 2) {
    if (track.value[0] == 1 && medium_ != nullptr) medium_->firstTrackIsData = true;
    return;
  }
  ScannedValues wrote = scanLine(line, "Wrote %d of %d MB (Buffer %d");
  if (wrote.count < 2) return;
  // cdrdao 1.2 prints "(Buffers F% D%)" when the drive reports its buffer:
  // F is cdrdao's own buffer, the figure the older "(Buffer F%)" gave.
  if (wrote.count == 2) wrote = scanLine(line, "Wrote %d of %d MB (Buffers %d");
  progress_.writtenMB = wrote.value[0];
  progress_.totalMB = wrote.value[1];
  progress_.fifo = wrote.count >= 3 ? wrote.value[2] : 100;
  lastLineKind_ = kProgress;
}

std::optional<std::string_view> Cdrdao::readLine(int timeoutSeconds) {
  std::optional<std::string_view> line = Process::readLine(timeoutSeconds);
  if (line) parser_.examine(*line);
  return line;
}

}  // namespace tav
