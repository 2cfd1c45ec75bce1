// The media a simulated drive can hold and the rules of their layout on the
// disc (where sessions start, how much is free). Plain values: any thread may
// use them; a DriveState (drive_state.h) holds one medium.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::sim {

enum class MediumType { None, CdRom, CdR, CdRw, DvdR, DvdRw, DvdPlusR, DvdPlusRw };

struct MediumInfo {
  MediumType type;
  const char* name;       // "CD-R", the spelling of the control command and the state file
  uint16_t profile;       // MMC profile number while the medium is mounted
  bool cd;                // a CD (else a DVD)
  bool recordable;        // can be written at all
  bool erasable;          // can be blanked or overwritten
  long defaultCapacity;   // 2048-byte blocks
};

const MediumInfo& mediumInfo(MediumType type);
// Accepts the names of MediumInfo in any letter case, and "none".
std::optional<MediumType> parseMediumType(std::string_view name);
const std::vector<MediumType>& allMediumTypes();

// Where the sessions of a CD start: the lead-in and lead-out of a session
// take 11400 blocks after the first session, 6900 after later ones.
constexpr long kFirstSessionGap = 11400;
constexpr long kLaterSessionGap = 6900;
constexpr long kCdCapacity = 359849;     // 80 minutes
constexpr long kDvdCapacity = 2295104;   // 4.7 GB
constexpr long kTaoRunOut = 2;           // run-out blocks a TAO track ends with

struct Track {
  int session = 1;
  long start = 0;
  long size = 0;
  bool audio = false;
};

enum class DiscStatus { Blank, Appendable, Closed };
const char* discStatusName(DiscStatus status);
std::optional<DiscStatus> parseDiscStatus(std::string_view name);

// The disc itself: type, size, what has been recorded.
struct Medium {
  MediumType type = MediumType::None;
  long capacity = 0;
  DiscStatus status = DiscStatus::Blank;
  bool formatted = false;        // DVD+RW / DVD-RW restricted overwrite
  std::vector<Track> tracks;     // recorded tracks of closed sessions, in order

  bool present() const { return type != MediumType::None; }
  const MediumInfo& info() const { return mediumInfo(type); }
  int sessionCount() const;
  int lastTrackNumber() const { return static_cast<int>(tracks.size()); }
  // First block of a session (1-based) and the block after its last track.
  long sessionStart(int session) const;
  long sessionEnd(int session) const;
  // Where a new session may begin (0 on a blank disc).
  long nextSessionStart() const;
  // The block after the last recorded track, 0 when none.
  long recordedEnd() const;
};

// A new medium of the given type as it comes out of the box (a CD-ROM master
// is pressed closed with one data track of `pressedBlocks`).
Medium newMedium(MediumType type, long capacity = 0, long pressedBlocks = 0);

}  // namespace tav::sim
