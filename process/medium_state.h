// MediumState holds the figures of the medium in one writer, and
// WriteProgress those of one writing run; both are plain values that the
// writer table keeps per writer. The tool line rules (Cdrecord, Cdrdao) and
// the medium inspection write them on the thread that holds the writer;
// whoever shares them with other threads publishes a copy.
#pragma once

#include <string>

namespace tav {

struct MediumState {
  // A fresh value holds the start values of a reservation.
  int blank = -1;              // 1 blank, 0 written, -1 unknown
  int blocksTotal = 0;
  int blocksCurrent = 0;
  int blocksRemaining = 0;
  int sectorSize = 2048;
  bool singleSession = false;  // the disc is closed by the write
  bool erasable = false;
  bool firstTrackIsData = false;
  int lastSessionStart = -1;   // sectors, from msinfo
  int nextSessionStart = -1;
  int manufacturerIndex = -2;
  std::string mediumType = "CD-R";
  int writingSpeed = 1;
};

// Megabytes written and announced over the whole disc, and the fill of the
// tool's own buffer in percent.
struct WriteProgress {
  int writtenMB = 0;
  int totalMB = 0;
  int fifo = 100;

  // 100 while nothing is announced, as the writer table shows it.
  int percentage() const {
    return totalMB == 0 ? 100 : static_cast<int>(static_cast<long long>(writtenMB) * 100 / totalMB);
  }
};

}  // namespace tav
