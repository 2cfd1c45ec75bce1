/*
 * Checks parts of the replies that the layout functions build from a drive, a medium and the
 * tracks still pending. Each test fills a Disc, passes its view() to the function under test and
 * compares bytes or big-endian fields of the result. The expected numbers hang together: a first
 * track of 1642 blocks puts the next writable address at 1642 + 11400 = 13042, and the track
 * addresses and lead-in times below follow from that.
 */
#include "sim/mmc_layouts.h"

#include <gtest/gtest.h>

namespace tav::sim {
namespace {

// Renders the bytes from `from` up to but not including `to` as spaced pairs, so 0x00, 0x20 gives
// "00 20". A reply that is too short gives a shorter text, which fails the comparison instead of
// reading past the end.
std::string hex(const Bytes& b, size_t from, size_t to) {
  std::string s;
  char h[4];
  for (size_t i = from; i < to && i < b.size(); ++i) {
    std::snprintf(h, sizeof h, "%02X", b[i]);
    s += (s.empty() ? "" : " ") + std::string(h);
  }
  return s;
}

struct Disc {
  DriveConfig drive = cdWriterConfig(0, 0);
  Medium medium = newMedium(MediumType::CdR);
  std::vector<Track> pending;
  DiscView view() { return DiscView{drive, medium, pending}; }
};

// The fields wodim reads from READ DISC INFORMATION, for a blank, an
// appendable and a closed CD-R as the drive reports them.
TEST(MmcLayouts, DiscInformationFollowsTheDisc) {
  Disc blank;
  Bytes d = discInformation(blank.view()).data;
  EXPECT_EQ(hex(d, 0, 8), "00 20 00 01 01 01 01 20");
  EXPECT_EQ(hex(d, 16, 24), "00 61 1C 42 00 4F 3B 4A");  // 97:28:66, lead-out 79:59:74

  Disc app;
  app.medium.tracks = {Track{1, 0, 1642, false}};
  app.medium.status = DiscStatus::Appendable;
  d = discInformation(app.view()).data;
  EXPECT_EQ(hex(d, 0, 8), "00 20 01 01 02 02 02 20");
  // Block 13042 is frame 13192; 4500 lead-in and 150 pre-gap frames earlier lies frame 8542, which
  // is 1:53:67.
  EXPECT_EQ(hex(d, 16, 20), "00 01 35 43");  // 1:53:67, the next lead-in

  Disc closed = app;
  closed.medium.status = DiscStatus::Closed;
  d = discInformation(closed.view()).data;
  EXPECT_EQ(hex(d, 2, 7), "0E 01 01 01 01");
  EXPECT_EQ(hex(d, 16, 24), "FF FF FF FF FF FF FF FF");
}

TEST(MmcLayouts, InvisibleTrackGivesTheNextWritableAddress) {
  Disc app;
  app.medium.tracks = {Track{1, 0, 1642, false}};
  app.medium.status = DiscStatus::Appendable;
  Bytes t = trackInformation(app.view(), 1, 0xFF).data;
  EXPECT_EQ(get32(t, 12), 13042u);
  EXPECT_EQ(get32(t, 16), static_cast<uint32_t>(kCdCapacity - 13042));
  EXPECT_EQ(t[6], 0x4F);
  EXPECT_EQ(t[7], 0x01);
  // Tracks written in this run but not yet closed move the address on.
  app.pending = {Track{2, 13042, 302, false}};
  // 13042 + 302 = 13344: no second gap of 11400 blocks is added between tracks of one run.
  EXPECT_EQ(get32(trackInformation(app.view(), 1, 0xFF).data, 12), 13344u);

  Disc closed = app;
  // The copy brought the pending track along, which does not belong on a closed disc.
  closed.pending.clear();
  closed.medium.status = DiscStatus::Closed;
  ScsiResult r = trackInformation(closed.view(), 1, 0xFF);
  EXPECT_FALSE(r.good);
  EXPECT_EQ(r.sense.asc, 0x24);
}

TEST(MmcLayouts, TocListsEveryTrackAndTheLeadOut) {
  Disc disc;
  EXPECT_FALSE(readToc(disc.view(), 0, false, 0).good);  // blank: 05/24/00
  disc.medium.tracks = {Track{1, 0, 1642, false}, Track{2, 13042, 1642, false}};
  Bytes t = readToc(disc.view(), 0, false, 1).data;
  // The length 0x1A is 26: two bytes of track numbers and three entries of 8 bytes.
  EXPECT_EQ(hex(t, 0, 4), "00 1A 01 02");
  EXPECT_EQ(hex(t, 4, 12), "00 14 01 00 00 00 00 00");
  EXPECT_EQ(hex(t, 12, 20), "00 14 02 00 00 00 32 F2");
  // Track AA is the lead-out, at 13042 + 1642 = 14684 = 0x395C.
  EXPECT_EQ(hex(t, 20, 28), "00 14 AA 00 00 00 39 5C");
  Bytes s = readToc(disc.view(), 1, false, 0).data;
  EXPECT_EQ(hex(s, 0, 12), "00 0A 01 02 00 14 02 00 00 00 32 F2");
}

TEST(MmcLayouts, AtipTellsCdRFromCdRw) {
  Disc r;
  Bytes a = readToc(r.view(), 4, false, 0).data;
  EXPECT_EQ(hex(a, 4, 15), "55 00 80 00 61 22 17 00 4F 3B 4A");
  Disc rw;
  rw.medium = newMedium(MediumType::CdRw);
  a = readToc(rw.view(), 4, false, 0).data;
  // Bit 0x40 of the third byte marks rewritable media: 0x80 above lacks it, 0xCC has it.
  EXPECT_EQ(hex(a, 4, 7), "44 00 CC");
  EXPECT_EQ(hex(a, 16, 19), "24 3C 00");
}

TEST(MmcLayouts, CurrentProfileFollowsTheMedium) {
  Disc disc;
  disc.drive = dvdWriterConfig(1, 1);
  // DVD-RW needs two rows because its profile also depends on `formatted`.
  struct Case {
    MediumType type;
    bool formatted;
    uint32_t profile;
  } cases[] = {{MediumType::CdR, false, 0x09},      {MediumType::CdRw, false, 0x0A},
               {MediumType::DvdRw, false, 0x14},    {MediumType::DvdRw, true, 0x13},
               {MediumType::DvdPlusRw, true, 0x1A}, {MediumType::None, false, 0x00}};
  for (const Case& c : cases) {
    disc.medium = newMedium(c.type);
    disc.medium.formatted = c.formatted;
    EXPECT_EQ(get16(configurationData(disc.view(), 0, 0), 6), c.profile) << mediumInfo(c.type).name;
  }
}

}  // namespace
}  // namespace tav::sim
