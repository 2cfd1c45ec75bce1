/*
 * Builds drive replies as zeroed byte buffers in which only the fields that carry a value are
 * filled in; length fields count just the bytes that follow them. Closed tracks come from the
 * medium, tracks in progress from the view's pending list. allTracks() joins the two for track and
 * header queries, while tocTracks() takes the closed ones alone, so a track still being written
 * has track information but no TOC entry. nextWritable() and reportedCapacity() supply both disc
 * and track information, which keeps their figures for remaining space in step.
 */
#include "sim/mmc_layouts.h"

#include <algorithm>
#include <cmath>

namespace tav::sim {

namespace {

// With mayNotFit set, the lead-out limit lies at most this many blocks past the next writable
// address.
constexpr long kMayNotFitBlocks = 300;
// Must stay in descending order: cdWriteSpeeds() takes the first entries that qualify and promises
// its callers the highest first.
const int kStandardCdSpeeds[] = {52, 48, 40, 32, 24, 16, 12, 10, 8, 4, 2, 1};

// The profiles a drive announces, in the order drives list them.
const struct {
  uint16_t profile;
  // None marks the one row tied to no writable medium; features() lists it when the drive reads
  // DVDs.
  MediumType medium;
} kProfileOrder[] = {
    {0x001B, MediumType::DvdPlusR}, {0x001A, MediumType::DvdPlusRw}, {0x0014, MediumType::DvdRw},
    {0x0013, MediumType::DvdRw},    {0x0011, MediumType::DvdR},      {0x0010, MediumType::None},
    {0x000A, MediumType::CdRw},     {0x0009, MediumType::CdR},       {0x0008, MediumType::CdRom},
};

// Cuts longer text at `width` and pads shorter text with spaces, not zeros. The buffer must
// already reach `at + width`.
void putText(Bytes& b, size_t at, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// Zero stands for no usable disc, which includes a disc lying in an open tray. A formatted DVD-RW
// overrides the profile from the medium's own info, since one medium type has two profiles.
uint16_t currentProfile(const DiscView& v) {
  if (!v.medium.present() || v.trayOpen) return 0;
  if (v.medium.type == MediumType::DvdRw && v.medium.formatted) return 0x0013;
  return v.medium.info().profile;
}

// Tracks in TOC order: closed sessions, then the session being written.
std::vector<Track> allTracks(const DiscView& v) {
  std::vector<Track> tracks = v.medium.tracks;
  tracks.insert(tracks.end(), v.pending.begin(), v.pending.end());
  return tracks;
}

void putAddress(Bytes& b, size_t at, long lba, bool msf) {
  if (msf) putMsf(b, at, lba);
  else put32(b, at, static_cast<uint32_t>(lba));
}

Bytes page2A(const DriveConfig& d, int writeSpeedKB) {
  std::vector<int> speeds = cdWriteSpeeds(d);
  // Four bytes per write speed follow the fixed 32. A drive with a top speed of 52 offers six
  // speeds, giving 56 bytes and a length byte of 54.
  Bytes p(32 + 4 * speeds.size(), 0);
  p[0] = 0x2A;
  p[1] = static_cast<uint8_t>(p.size() - 2);
  p[2] = static_cast<uint8_t>((d.reads(MediumType::CdR) ? 0x01 : 0) | (d.reads(MediumType::CdRw) ? 0x02 : 0) | 0x04 |
                              (d.readsDvd() ? 0x08 : 0) | (d.reads(MediumType::DvdR) ? 0x10 : 0));
  bool writer = !d.writeSpeeds.empty();
  p[3] = static_cast<uint8_t>((d.writes(MediumType::CdR) ? 0x01 : 0) | (d.writes(MediumType::CdRw) ? 0x02 : 0) |
                              (writer ? 0x04 : 0) | (d.writes(MediumType::DvdR) ? 0x10 : 0));
  p[4] = static_cast<uint8_t>(0x71 | (d.burnFree && writer ? 0x80 : 0));
  p[5] = 0x73;
  p[6] = 0x29;
  p[7] = 0x03;
  int maxRead = cdKBps(d.maxCdReadSpeed());
  int maxWrite = speeds.empty() ? 0 : cdKBps(speeds.front());
  // An unset speed (0) means the maximum, and a request above the maximum is cut to it. A drive
  // without CD write speeds reports 0 either way.
  int current = writeSpeedKB > 0 ? std::min(writeSpeedKB, maxWrite) : maxWrite;
  put16(p, 8, static_cast<uint32_t>(maxRead));
  put16(p, 10, 256);
  put16(p, 12, static_cast<uint32_t>(d.bufferKB));
  put16(p, 14, static_cast<uint32_t>(maxRead));
  put16(p, 18, static_cast<uint32_t>(maxWrite));
  put16(p, 20, static_cast<uint32_t>(current));
  put16(p, 22, 1);
  put16(p, 28, static_cast<uint32_t>(current));
  put16(p, 30, static_cast<uint32_t>(speeds.size()));
  // The speed sits in the last two bytes of each four-byte descriptor, so the first lands at
  // offset 34 and the second at 38.
  for (size_t i = 0; i < speeds.size(); ++i) put16(p, 32 + 4 * i + 2, static_cast<uint32_t>(cdKBps(speeds[i])));
  return p;
}

Bytes page01() {
  Bytes p(12, 0);
  p[0] = 0x01;
  p[1] = 0x0A;
  p[3] = 0x05;  // read retry count
  return p;
}

// The data bytes are left zero for the caller to fill. Bit 0 of byte 2 is the current flag, which
// configurationData() tests later, so it must stay there.
Bytes featureHeader(uint16_t code, bool current, size_t dataLength) {
  Bytes f(4 + dataLength, 0);
  put16(f, 0, code);
  f[2] = static_cast<uint8_t>(0x02 | (current ? 0x01 : 0));
  f[3] = static_cast<uint8_t>(dataLength);
  return f;
}

std::vector<Bytes> features(const DiscView& v) {
  const DriveConfig& d = v.drive;
  uint16_t current = currentProfile(v);
  std::vector<Bytes> list;
  Bytes profiles = featureHeader(0x0000, true, 0);
  for (auto& entry : kProfileOrder) {
    bool has = entry.medium == MediumType::None ? d.readsDvd() : d.reads(entry.medium) || d.writes(entry.medium);
    // DVD-RW has two rows. This one needs a drive that writes DVD-RW, while for 0x0014 reading it
    // is enough.
    if (entry.profile == 0x0013) has = d.writes(MediumType::DvdRw);
    if (!has) continue;
    profiles.insert(profiles.end(), {static_cast<uint8_t>(entry.profile >> 8), static_cast<uint8_t>(entry.profile),
                                     static_cast<uint8_t>(entry.profile == current ? 1 : 0), 0});
  }
  // The header was made with length 0 because the number of profiles was not yet known. Nine
  // profiles of four bytes give 36 here.
  profiles[3] = static_cast<uint8_t>(profiles.size() - 4);
  list.push_back(profiles);
  Bytes core = featureHeader(0x0001, true, 8);
  core[7] = 0x02;  // ATAPI
  list.push_back(core);
  Bytes removable = featureHeader(0x0003, true, 4);
  removable[4] = 0x29;  // tray, eject, lock
  list.push_back(removable);
  // The zero test comes first so that the medium's info is consulted only when a disc is in a
  // closed tray.
  bool cdMedium = current != 0 && v.medium.info().cd;
  list.push_back(featureHeader(0x001E, cdMedium, 4));
  // DVD profiles in the table start at 0x10 and CD profiles end at 0x0A, so one comparison tells
  // them apart.
  if (d.readsDvd()) list.push_back(featureHeader(0x001F, current >= 0x10, 4));
  if (d.writes(MediumType::CdR)) {
    Bytes tao = featureHeader(0x002D, cdMedium, 4);
    tao[4] = 0x46;  // burn-free, test write, R-W raw
    list.push_back(tao);
    Bytes sao = featureHeader(0x002E, cdMedium, 4);
    sao[4] = 0x7E;
    list.push_back(sao);
  }
  if (d.writes(MediumType::DvdPlusRw)) list.push_back(featureHeader(0x002A, current == 0x1A, 4));
  if (d.writes(MediumType::DvdPlusR)) list.push_back(featureHeader(0x002B, current == 0x1B, 4));
  if (d.writes(MediumType::DvdR)) list.push_back(featureHeader(0x002F, current == 0x11 || current == 0x14, 4));
  if (d.writes(MediumType::CdRw)) {
    Bytes rw = featureHeader(0x0037, current == 0x0A, 4);
    rw[5] = 0x02;  // high speed CD-RW
    list.push_back(rw);
  }
  return list;
}

// The first track number and the tracks that the TOC lists.
struct TocTrack {
  // Counts from 1 across the whole disc and does not restart with each session.
  int number;
  Track track;
};

std::vector<TocTrack> tocTracks(const Medium& m) {
  std::vector<TocTrack> list;
  for (size_t i = 0; i < m.tracks.size(); ++i) list.push_back({static_cast<int>(i + 1), m.tracks[i]});
  return list;
}

// Writes three entries per session (0xA0 first track, 0xA1 last track, 0xA2 lead-out) and then one
// per track, with addresses in MSF whatever `msf` says. One session with two tracks makes 5
// entries of 11 bytes, 59 bytes in all and a length field of 57.
ScsiResult fullToc(const DiscView& v, bool msf) {
  const Medium& m = v.medium;
  Bytes t(4, 0);
  t[2] = 1;
  t[3] = static_cast<uint8_t>(m.sessionCount());
  auto entry = [&](int session, uint8_t ctl, uint8_t point, long lba, int pmin) {
    Bytes e(11, 0);
    e[0] = static_cast<uint8_t>(session);
    e[1] = ctl;
    e[3] = point;
    Bytes a(4, 0);
    putMsf(a, 0, lba);
    // A `pmin` of 0 or more puts a track number where the minutes go and clears seconds and
    // frames; -1 selects the address made from `lba`.
    e[8] = pmin >= 0 ? static_cast<uint8_t>(pmin) : a[1];
    e[9] = pmin >= 0 ? 0 : a[2];
    e[10] = pmin >= 0 ? 0 : a[3];
    t.insert(t.end(), e.begin(), e.end());
  };
  (void)msf;
  auto tracks = tocTracks(m);
  for (int s = 1; s <= m.sessionCount(); ++s) {
    // Zero can mean "none found yet" because track numbers start at 1.
    int first = 0, last = 0;
    for (auto& tt : tracks) {
      if (tt.track.session != s) continue;
      if (first == 0) first = tt.number;
      last = tt.number;
    }
    entry(s, 0x14, 0xA0, 0, first);
    entry(s, 0x14, 0xA1, 0, last);
    entry(s, 0x14, 0xA2, m.sessionEnd(s), -1);
    for (auto& tt : tracks) {
      if (tt.track.session == s) entry(s, tt.track.audio ? 0x10 : 0x14, static_cast<uint8_t>(tt.number), tt.track.start, -1);
    }
  }
  put16(t, 0, static_cast<uint32_t>(t.size() - 2));
  return ScsiResult::ok(t);
}

ScsiResult atip(const DiscView& v) {
  const Medium& m = v.medium;
  if (m.type != MediumType::CdR && m.type != MediumType::CdRw) return ScsiResult::fail(sense::kInvalidField);
  Bytes a(28, 0);
  put16(a, 0, 26);
  bool rw = m.type == MediumType::CdRw;
  a[4] = rw ? 0x44 : 0x55;
  // A high-speed CD-RW (sub-type 1), 4x to 10x, as a 10x writer takes it.
  a[6] = rw ? 0xCC : 0x80;
  a[8] = 0x61;  // lead-in start 97:34:23
  a[9] = 0x22;
  a[10] = 0x17;
  Bytes leadOut(4, 0);
  // Uses the medium's own capacity, so mayNotFit does not alter this field.
  putMsf(leadOut, 0, m.capacity);
  a[12] = leadOut[1];
  a[13] = leadOut[2];
  a[14] = leadOut[3];
  if (rw) {
    a[16] = 0x24;
    a[17] = 0x3C;
  }
  return ScsiResult::ok(a);
}

}  // namespace

long DiscView::nextWritable() const {
  // A pending track moves the address to its end: start 0 and size 1000 give 1000. Without one,
  // the medium says where its next session starts.
  if (!pending.empty()) return pending.back().start + pending.back().size;
  return medium.nextSessionStart();
}

long DiscView::reportedCapacity() const {
  // The minimum keeps a nearly full disc from growing. With a capacity of 330000, a next address
  // of 2000 reports 2300, but 329900 still reports 330000.
  if (mayNotFit) return std::min(medium.capacity, nextWritable() + kMayNotFitBlocks);
  return medium.capacity;
}

// One speed step is 75 sectors of 2352 bytes a second, or 176.4 kB. Rounding happens after
// multiplying, so 4x gives 706 and not 4 times 176.
int cdKBps(int speed) { return static_cast<int>(std::lround(speed * 176.4)); }
int dvdKBps(int speed) { return speed * 1385; }

std::vector<int> cdWriteSpeeds(const DriveConfig& drive) {
  // The highest speeds and the lowest (4x), which slow rewritable discs need.
  std::vector<int> speeds;
  int top = drive.maxCdWriteSpeed();
  if (top <= 0) return speeds;
  speeds.push_back(top);
  for (int s : kStandardCdSpeeds) {
    // The limit of five includes the top speed and leaves out the 4x added below. A top of 52
    // yields 52, 48, 40, 32, 24, 4; a top of 10 yields 10, 8, 4.
    if (s < top && s > 4 && speeds.size() < 5) speeds.push_back(s);
  }
  // A drive whose top speed is 4 or less has just that one entry, so 4 is neither repeated nor
  // offered beyond its reach.
  if (top > 4) speeds.push_back(4);
  return speeds;
}

Bytes inquiryData(const DriveConfig& drive) {
  Bytes b(36, 0);
  b[0] = 0x05;
  b[1] = 0x80;
  b[3] = 0x32;
  // 31 further bytes follow this one, matching the 36-byte buffer.
  b[4] = 0x1F;
  putText(b, 8, drive.vendor, 8);
  putText(b, 16, drive.model, 16);
  putText(b, 32, drive.revision, 4);
  return b;
}

Bytes defaultWriteParameters() {
  Bytes p(52, 0);
  p[0] = 0x05;
  // The page length, 50, leaves out the first two of the 52 bytes.
  p[1] = 0x32;
  p[2] = 0x01;
  p[3] = 0x04;
  p[4] = 0x08;
  put16(p, 14, 150);
  return p;
}

Bytes modeSenseData(const DiscView& view, int page, const Bytes& page05) {
  std::vector<Bytes> pages;
  // The mask drops the two page-control bits, so requests for current, changeable or default
  // values all get the same data. Code 0x3F asks for all pages.
  switch (page & 0x3F) {
    case 0x01: pages = {page01()}; break;
    case 0x05: pages = {page05}; break;
    case 0x2A: pages = {page2A(view.drive, view.writeSpeedKB)}; break;
    case 0x3F: pages = {page01(), page05, page2A(view.drive, view.writeSpeedKB)}; break;
    default: return {};
  }
  Bytes data(8, 0);
  for (const Bytes& p : pages) data.insert(data.end(), p.begin(), p.end());
  // The length does not count its own two bytes: page 01 alone makes 8 + 12 = 20 bytes and reports
  // 18.
  put16(data, 0, static_cast<uint32_t>(data.size() - 2));
  return data;
}

Bytes configurationData(const DiscView& view, int requestType, int startFeature) {
  Bytes data(8, 0);
  put16(data, 6, currentProfile(view));
  for (const Bytes& f : features(view)) {
    int code = static_cast<int>(get16(f, 0));
    // Type 2 picks the single feature asked for; other types take it and all higher codes. If
    // nothing matches, the eight-byte header is still returned, with a length of 4.
    if (requestType == 2 ? code != startFeature : code < startFeature) continue;
    // Type 1 narrows the list to features whose current flag is set.
    if (requestType == 1 && (f[2] & 1) == 0) continue;
    data.insert(data.end(), f.begin(), f.end());
  }
  put32(data, 0, static_cast<uint32_t>(data.size() - 4));
  return data;
}

ScsiResult discInformation(const DiscView& v) {
  const Medium& m = v.medium;
  Bytes d(34, 0);
  put16(d, 0, 32);
  int sessions = m.sessionCount();
  int lastTrack = m.lastTrackNumber() + static_cast<int>(v.pending.size());
  bool closed = m.status == DiscStatus::Closed && v.pending.empty();
  // Status is 2 for a closed disc, 0 for one with neither sessions nor pending tracks, and 1 for
  // anything between. A pending track alone makes a blank disc count as begun.
  int status = closed ? 2 : (sessions == 0 && v.pending.empty() ? 0 : 1);
  int lastSessionState = closed ? 3 : (v.pending.empty() ? 0 : 1);
  // A closed disc that cannot be erased gives 3 << 2 | 2 = 0x0E; the same disc with a track
  // pending gives 1 << 2 | 1 = 0x05.
  d[2] = static_cast<uint8_t>((m.info().erasable ? 0x10 : 0) | (lastSessionState << 2) | status);
  d[3] = 1;
  if (closed) {
    int firstOfLast = 1;
    for (size_t i = 0; i < m.tracks.size(); ++i) {
      if (m.tracks[i].session == sessions) {
        firstOfLast = static_cast<int>(i + 1);
        break;
      }
    }
    d[4] = static_cast<uint8_t>(sessions);
    d[5] = static_cast<uint8_t>(firstOfLast);
    d[6] = static_cast<uint8_t>(lastTrack);
    // Nothing more can be added to a closed disc, so the next lead-in and last lead-out fields are
    // filled with 0xFF.
    std::fill(d.begin() + 16, d.begin() + 24, 0xFF);
  } else {
    // The open session and the track not yet begun are counted too. After one closed session of
    // two tracks, with one more pending, this reports 2 sessions, first track 3 and last track 4.
    d[4] = static_cast<uint8_t>(sessions + 1);
    d[5] = static_cast<uint8_t>(m.lastTrackNumber() + 1);
    d[6] = static_cast<uint8_t>(lastTrack + 1);
    if (sessions == 0) {
      d[17] = 0x61;  // the lead-in of a blank disc, 97:28:66
      d[18] = 0x1C;
      d[19] = 0x42;
    } else {
      // The gap covers the lead-out of the last session, 90 seconds after the first session and 30
      // after later ones, at 75 frames a second.
      putMsf(d, 16, m.recordedEnd() + (sessions == 1 ? 6750 : 2250));
    }
    putMsf(d, 20, v.reportedCapacity());
  }
  d[7] = 0x20;
  return ScsiResult::ok(d);
}

ScsiResult trackInformation(const DiscView& v, int addressType, long number) {
  std::vector<Track> tracks = allTracks(v);
  long count = static_cast<long>(tracks.size());
  // -1 means not found, and `count` itself means the next track to be written, which lies one past
  // the recorded ones.
  long index = -1;
  if (addressType == 1) {
    if (number == 0xFF || number == count + 1) index = count;
    else if (number >= 1 && number <= count) index = number - 1;
  } else if (addressType == 0) {
    for (long i = 0; i < count; ++i) {
      if (number >= tracks[i].start && number < tracks[i].start + tracks[i].size) index = i;
    }
    // An address beyond the recorded tracks belongs to the next track, but one in the gap between
    // two sessions matches nothing and fails.
    if (index < 0 && number >= v.nextWritable()) index = count;
  }
  if (index < 0) return ScsiResult::fail(sense::kInvalidField);
  Bytes d(36, 0);
  put16(d, 0, 34);
  if (index == count) {
    // A closed disc has no next track, so asking for it fails even though the number was accepted
    // above.
    if (v.medium.status == DiscStatus::Closed && v.pending.empty()) return ScsiResult::fail(sense::kInvalidField);
    long nwa = v.nextWritable();
    // Clamped at zero because the value is stored unsigned, where a negative one would turn into a
    // huge free size.
    long free = std::max(0L, v.reportedCapacity() - nwa);
    d[2] = static_cast<uint8_t>(count + 1);
    d[3] = static_cast<uint8_t>(v.medium.sessionCount() + 1);
    d[5] = 0x04;
    d[6] = 0x4F;
    d[7] = 0x01;
    put32(d, 8, static_cast<uint32_t>(nwa));
    // Nothing of this track is written yet, so its start and its next writable address are the
    // same.
    put32(d, 12, static_cast<uint32_t>(nwa));
    put32(d, 16, static_cast<uint32_t>(free));
    put32(d, 24, static_cast<uint32_t>(free));
    return ScsiResult::ok(d);
  }
  const Track& t = tracks[static_cast<size_t>(index)];
  d[2] = static_cast<uint8_t>(index + 1);
  d[3] = static_cast<uint8_t>(t.session);
  d[5] = t.audio ? 0x00 : 0x04;
  d[6] = t.audio ? 0x00 : 0x01;
  put32(d, 8, static_cast<uint32_t>(t.start));
  put32(d, 24, static_cast<uint32_t>(t.size));
  return ScsiResult::ok(d);
}

ScsiResult readToc(const DiscView& v, int format, bool msf, int startTrack) {
  const Medium& m = v.medium;
  // Must come before the empty-disc check: a blank disc has no TOC, yet its ATIP can be read.
  if (format == 4) return atip(v);
  // Also guarantees that tracks.back() below has an element to return.
  if (m.tracks.empty()) return ScsiResult::fail(sense::kInvalidField);
  auto tracks = tocTracks(m);
  if (format == 1) {
    int last = m.sessionCount();
    Bytes t(12, 0);
    put16(t, 0, 10);
    t[2] = 1;
    t[3] = static_cast<uint8_t>(last);
    for (auto& tt : tracks) {
      // Stops at the first track of the last session, the one this format describes.
      if (tt.track.session != last) continue;
      t[5] = tt.track.audio ? 0x10 : 0x14;
      t[6] = static_cast<uint8_t>(tt.number);
      putAddress(t, 8, tt.track.start, msf);
      break;
    }
    return ScsiResult::ok(t);
  }
  if (format == 2) return fullToc(v, msf);
  if (format != 0) return ScsiResult::fail(sense::kInvalidField);
  int lastNumber = static_cast<int>(tracks.size());
  // 0xAA asks for the lead-out alone. As a number it would exceed the last track on ordinary
  // discs, hence the exemption.
  if (startTrack != 0xAA && startTrack > lastNumber) return ScsiResult::fail(sense::kInvalidField);
  Bytes t(4, 0);
  t[2] = 1;
  t[3] = static_cast<uint8_t>(lastNumber);
  auto descriptor = [&](uint8_t ctl, uint8_t number, long lba) {
    Bytes e(8, 0);
    e[1] = ctl;
    e[2] = number;
    putAddress(e, 4, lba, msf);
    t.insert(t.end(), e.begin(), e.end());
  };
  if (startTrack != 0xAA) {
    for (auto& tt : tracks) {
      if (tt.number >= startTrack) descriptor(tt.track.audio ? 0x10 : 0x14, static_cast<uint8_t>(tt.number), tt.track.start);
    }
  }
  // The lead-out entry closes the list for every accepted start track and takes its control bits
  // from the last track. Three tracks from number 1 give 4 + 4 * 8 = 36 bytes and a length of 34.
  descriptor(tracks.back().track.audio ? 0x10 : 0x14, 0xAA, m.recordedEnd());
  put16(t, 0, static_cast<uint32_t>(t.size() - 2));
  return ScsiResult::ok(t);
}

ScsiResult readCapacity(const DiscView& v) {
  Bytes d(8, 0);
  long end = v.medium.recordedEnd();
  // Reports the last block's address, not the count: an end of 1000 gives 999. A blank disc gives
  // 0 instead of wrapping round to 0xFFFFFFFF.
  put32(d, 0, static_cast<uint32_t>(end > 0 ? end - 1 : 0));
  put32(d, 4, 2048);
  return ScsiResult::ok(d);
}

ScsiResult readHeader(const DiscView& v, long lba) {
  // Pending tracks are searched as well, so a block just written has a header before its session
  // is closed. Addresses outside all tracks fail with the same sense as audio.
  for (const Track& t : allTracks(v)) {
    if (lba < t.start || lba >= t.start + t.size) continue;
    if (t.audio) return ScsiResult::fail(sense::kIllegalModeForTrack);
    Bytes d(8, 0);
    d[0] = 0x01;
    putAddress(d, 4, lba, false);
    return ScsiResult::ok(d);
  }
  return ScsiResult::fail(sense::kIllegalModeForTrack);
}

ScsiResult dvdStructure(const DiscView& v, int format) {
  if (v.medium.info().cd) return ScsiResult::fail(sense::kCannotReadMediumIncompatible);
  if (format != 0) return ScsiResult::fail(sense::kInvalidField);
  Bytes d(4 + 2048, 0);
  put16(d, 0, 2050);
  static const struct {
    MediumType type;
    uint8_t book;
  } kBooks[] = {{MediumType::DvdR, 0x20}, {MediumType::DvdRw, 0x32}, {MediumType::DvdPlusR, 0xA1},
                {MediumType::DvdPlusRw, 0x92}};
  for (auto& b : kBooks) {
    if (b.type == v.medium.type) d[4] = b.book;
  }
  d[5] = 0x0F;  // 120 mm, no maximum rate
  d[6] = 0x01;  // one layer
  // The data area of a DVD starts at physical sector 0x030000. The end sector below is inclusive,
  // hence the minus one.
  put32(d, 8, 0x030000);
  put32(d, 12, static_cast<uint32_t>(0x030000 + v.medium.capacity - 1));
  return ScsiResult::ok(d);
}

ScsiResult formatCapacities(const DiscView& v) {
  if (v.medium.info().cd) return ScsiResult::fail(sense::kInvalidCommand);
  Bytes d(12, 0);
  d[3] = 8;
  put32(d, 4, static_cast<uint32_t>(v.medium.capacity));
  d[8] = v.medium.formatted ? 0x02 : 0x01;
  // Rewrites bytes 8 to 11, so the type set just above is carried along in the top byte. A
  // formatted disc ends up with 0x02000800: type 2 and a block length of 2048.
  put32(d, 8, (uint32_t{d[8]} << 24) | 2048);
  return ScsiResult::ok(d);
}

Bytes eventStatus(const DiscView& v) {
  Bytes d{0x00, 0x06, 0x04, 0x10, 0x00, 0x00, 0x00, 0x00};
  // The tray is tested first, so a disc lying in an open tray is not reported as present.
  if (v.trayOpen) d[5] = 0x01;
  else if (v.medium.present()) d[5] = 0x02;
  return d;
}

Bytes mechanismStatus(const DiscView& v) {
  Bytes d(8, 0);
  if (v.trayOpen) d[1] = 0x10;
  return d;
}

Bytes bufferCapacity(const DriveConfig& drive) {
  Bytes d(12, 0);
  put16(d, 0, 10);
  uint32_t size = static_cast<uint32_t>(drive.bufferKB) * 1024;
  put32(d, 4, size);
  // This field is the free part of the buffer: 2048 KB is 2097152 bytes, of which 20971 are
  // reported as free.
  put32(d, 8, size / 100);  // a steady 99 % fill
  return d;
}

}  // namespace tav::sim
