/*
 * Holds the table of medium types and works out where sessions lie from a medium's list of tracks.
 * The session methods rely on the order of that list and take its last track as part of the last
 * session, so tracks must be appended session by session.
 */
#include "sim/medium.h"

#include <algorithm>
#include <cctype>

namespace tav::sim {

namespace {

const MediumInfo kMedia[] = {
    {MediumType::None, "none", 0x0000, false, false, false, 0},
    {MediumType::CdRom, "CD-ROM", 0x0008, true, false, false, kCdCapacity},
    {MediumType::CdR, "CD-R", 0x0009, true, true, false, kCdCapacity},
    {MediumType::CdRw, "CD-RW", 0x000A, true, true, true, kCdCapacity},
    {MediumType::DvdR, "DVD-R", 0x0011, false, true, false, kDvdCapacity},
    {MediumType::DvdRw, "DVD-RW", 0x0014, false, true, true, kDvdCapacity},
    {MediumType::DvdPlusR, "DVD+R", 0x001B, false, true, false, kDvdCapacity},
    {MediumType::DvdPlusRw, "DVD+RW", 0x001A, false, true, true, kDvdCapacity},
};

// Sizes are compared first because std::equal reads as many characters from b as a has; the casts
// keep tolower defined for negative chars.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A type outside the table gets the first row, None, so that row must stay first.
const MediumInfo& mediumInfo(MediumType type) {
  for (const MediumInfo& info : kMedia) {
    if (info.type == type) return info;
  }
  return kMedia[0];
}

std::optional<MediumType> parseMediumType(std::string_view name) {
  for (const MediumInfo& info : kMedia) {
    if (equalsIgnoreCase(name, info.name)) return info.type;
  }
  return std::nullopt;
}

const std::vector<MediumType>& allMediumTypes() {
  static const std::vector<MediumType> kAll = {MediumType::CdRom, MediumType::CdR,      MediumType::CdRw,
                                               MediumType::DvdR,  MediumType::DvdRw,    MediumType::DvdPlusR,
                                               MediumType::DvdPlusRw};
  return kAll;
}

const char* discStatusName(DiscStatus status) {
  switch (status) {
    case DiscStatus::Blank: return "blank";
    case DiscStatus::Appendable: return "appendable";
    case DiscStatus::Closed: return "closed";
  }
  return "blank";
}

// Letter case matters here, unlike in parseMediumType.
std::optional<DiscStatus> parseDiscStatus(std::string_view name) {
  for (DiscStatus s : {DiscStatus::Blank, DiscStatus::Appendable, DiscStatus::Closed}) {
    if (name == discStatusName(s)) return s;
  }
  return std::nullopt;
}

int Medium::sessionCount() const { return tracks.empty() ? 0 : tracks.back().session; }

long Medium::sessionStart(int session) const {
  for (const Track& t : tracks) {
    if (t.session == session) return t.start;
  }
  return 0;
}

// Runs through the whole list so that the session's last track gives the end; an unknown session
// gives 0.
long Medium::sessionEnd(int session) const {
  long end = 0;
  for (const Track& t : tracks) {
    if (t.session == session) end = t.start + t.size;
  }
  return end;
}

long Medium::recordedEnd() const { return tracks.empty() ? 0 : tracks.back().start + tracks.back().size; }

// On a CD, a first session of 1000 blocks from block 0 puts the second at 12400; if that holds 500
// blocks, the third starts at 12900 + 6900 = 19800. A DVD has no gap.
long Medium::nextSessionStart() const {
  int sessions = sessionCount();
  if (sessions == 0) return 0;
  if (!info().cd) return recordedEnd();
  return recordedEnd() + (sessions == 1 ? kFirstSessionGap : kLaterSessionGap);
}

Medium newMedium(MediumType type, long capacity, long pressedBlocks) {
  Medium m;
  m.type = type;
  m.capacity = capacity > 0 ? capacity : mediumInfo(type).defaultCapacity;
  if (type == MediumType::CdRom) {
    m.status = DiscStatus::Closed;
    // At least one block, so a pressed disc has a session and a recorded end above 0.
    m.tracks.push_back(Track{1, 0, std::max(pressedBlocks, 1L), false});
  }
  return m;
}

}  // namespace tav::sim
