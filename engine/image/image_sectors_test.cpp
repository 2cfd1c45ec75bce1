/*
 * Checks how image bytes become the numbered lines and raw sectors a client receives, first with
 * hand-built sectors and then with images from a running genisoimage. ClientSink parses what it is
 * sent as a client would and rebuilds the image, so a test can compare both the order of the lines
 * and the bytes. The ImageSectorsTest cases drive ImageSectors directly through feed, or rooms and
 * filled, then flush and finish. The PumpImageTest cases start a process and let pumpImage make
 * those calls.
 */
#include "engine/image/image_sectors.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/image/mkisofs_args.h"
#include "engine/image/mkisofs_output.h"
#include "foundation/exception.h"
#include "store/session.h"
#include "process/process.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::TempDir;

constexpr size_t kSector = ImageSectors::kSectorSize;

// The connection as a client sees it: the numbered lines, and the image put
// together again with the placeholders' real contents in their place.
class ClientSink : public ImageSink, public MkisofsSink {
 public:
  // The text after the code is the key into realFiles, so a test must register each placeholder it
  // expects: at() throws for an unknown one.
  void numbered(int code, std::string_view text) override {
    lines.push_back(std::to_string(code) + " " + std::string(text));
    if (code == 702) {
      std::string contents = realFiles.at(std::string(text));
      // Rounds up to whole sectors, as files lie in an ISO image: 5000 bytes give (5000 + 2047) /
      // 2048 = 3 sectors, 6144 bytes. Empty contents stay empty.
      contents.resize((contents.size() + kSector - 1) / kSector * kSector, '\0');
      image += contents;
    }
  }
  // Reads the wire bytes as a client does: a line, then 2048 bytes.
  void sectors(const char* bytes, size_t count) override {
    ++writes;
    std::string_view wire(bytes, count);
    while (!wire.empty()) {
      // Each search starts at a 701 line, because the sector before it has been removed whole.
      // Newline bytes inside sector data are therefore not taken for line ends.
      size_t end = wire.find('\n');
      // A failed ASSERT leaves only this method; the calling test goes on with what was gathered
      // so far.
      ASSERT_NE(end, std::string_view::npos);
      lines.emplace_back(wire.substr(0, end));
      ASSERT_GE(wire.size(), end + 1 + kSector);
      image.append(wire.substr(end + 1, kSector));
      wire.remove_prefix(end + 1 + kSector);
    }
  }
  void notify(std::string_view kind, std::string_view text) override {
    if (kind == "HINT") hints.push_back(std::string(text));
  }
  void percentage(int) override {}
  void scheduledExtents(int) override {}
  void imageSize(long long) override {}

  std::vector<std::string> lines;
  int writes = 0;  // of sectors
  std::vector<std::string> hints;
  std::string image;
  std::map<std::string, std::string> realFiles;  // by placeholder text
};

// Pads `start` with `fill` to exactly one sector; a longer `start` would be cut.
std::string sectorOf(const std::string& start, char fill = '\0') {
  std::string sector = start;
  sector.resize(kSector, fill);
  return sector;
}

// The pieces are 1, 3000 and 3143 bytes. The second completes sector 1 and ends 953 bytes into
// sector 2, so sectors are completed from parts of different calls.
TEST(ImageSectorsTest, SectorsGoOutNumberedWithTheirBytesInAnyPieces) {
  ClientSink sink;
  ImageSectors sectors(sink, 5000);
  std::string bytes = sectorOf("one", '1') + sectorOf("two", '2') + sectorOf("three", '3');
  sectors.feed(bytes.data(), 1);
  sectors.feed(bytes.data() + 1, 3000);
  sectors.feed(bytes.data() + 3001, bytes.size() - 3001);
  EXPECT_TRUE(sink.lines.empty()) << "held back until flushed";
  sectors.flush();
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"701 sector 1", "701 sector 2", "701 sector 3"}));
  EXPECT_EQ(sink.image, bytes);
  EXPECT_EQ(sectors.sectors(), 3);
  EXPECT_NO_THROW(sectors.finish(0));
}

TEST(ImageSectorsTest, PlaceholderSectors) {
  struct Case {
    std::string start;
    std::vector<std::string> lines;  // for the sector and the two after it
  };
  // Each case feeds four sectors. A size of 5000 covers three of them, so the next line is sector
  // 4; 2048 covers one and 2049 two. A header without the closing " *", without a size, with size
  // 0 or with only two slashes stays an ordinary sector.
  const Case cases[] = {
      {"///... 5000 big.bin *", {"702 5000 big.bin", "701 sector 4"}},
      {"///... 2048 one *", {"702 2048 one", "701 sector 2", "701 sector 3", "701 sector 4"}},
      {"///... 2049 two *", {"702 2049 two", "701 sector 3", "701 sector 4"}},
      {"///... 5000 big.bin", {"701 sector 1", "701 sector 2", "701 sector 3", "701 sector 4"}},
      {"///... 5000 big.bin x*", {"701 sector 1", "701 sector 2", "701 sector 3", "701 sector 4"}},
      {"///... big.bin *", {"701 sector 1", "701 sector 2", "701 sector 3", "701 sector 4"}},
      {"///... 0 empty *", {"701 sector 1", "701 sector 2", "701 sector 3", "701 sector 4"}},
      {"//... 5000 big.bin *", {"701 sector 1", "701 sector 2", "701 sector 3", "701 sector 4"}},
  };
  for (const Case& c : cases) {
    ClientSink sink;
    // Dropping "702 " leaves the key that numbered() looks up. For the cases with only 701 lines
    // the entry is never read. Empty contents suffice, as only lines are compared here.
    sink.realFiles[c.lines[0].substr(4)] = "";
    ImageSectors sectors(sink, 5000);
    std::string bytes = sectorOf(c.start) + sectorOf("a") + sectorOf("b") + sectorOf("c");
    sectors.feed(bytes.data(), bytes.size());
    sectors.flush();
    EXPECT_EQ(sink.lines, c.lines) << c.start;
    EXPECT_EQ(sectors.sectors(), 4) << c.start;
  }
}

TEST(ImageSectorsTest, TheTransferLimitStopsAtTheFirstSectorBeyondIt) {
  ClientSink sink;
  ImageSectors sectors(sink, 1);
  std::string sector = sectorOf("data");
  // 512 sectors of 2048 bytes are exactly 1 MiB, so the whole allowance is used and the next
  // sector must throw.
  for (int i = 0; i < 512; ++i) sectors.feed(sector.data(), sector.size());
  try {
    sectors.feed(sector.data(), sector.size());
    ADD_FAILURE() << "the 513th sector went out";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "The transfer of image files is currently limited by the owner of the server to 1 MB!");
  }
  // The sectors accepted before the throw can still be sent afterwards; the refused one leaves no
  // line.
  sectors.flush();
  EXPECT_EQ(sink.lines.size(), 512u);
  EXPECT_EQ(sink.lines.back(), "701 sector 512");
}

// Enough sectors to fill the frames several times, with a placeholder
// among them, in pieces that end inside sectors: the lines and bytes come
// in order, in a few large writes.
TEST(ImageSectorsTest, ManySectorsGoOutInOrderInLargeWrites) {
  ClientSink sink;
  sink.realFiles["5000 big.bin"] = "";
  ImageSectors sectors(sink, 5000);
  std::string bytes;
  for (int i = 1; i <= 1500; ++i) {
    // The changing fill byte makes a misplaced sector visible in the image comparison. At i = 10
    // it is a newline, which also proves that sector data is not read as lines.
    bytes += i == 700 ? sectorOf("///... 5000 big.bin *") : sectorOf("s" + std::to_string(i), static_cast<char>(i));
  }
  for (size_t at = 0; at < bytes.size(); at += 3001) sectors.feed(bytes.data() + at, std::min<size_t>(3001, bytes.size() - at));
  sectors.flush();

  // The placeholder covers sectors 700 to 702: one 702 line replaces the first and the other two
  // have no line.
  ASSERT_EQ(sink.lines.size(), 1500u - 2);
  EXPECT_EQ(sink.lines[0], "701 sector 1");
  EXPECT_EQ(sink.lines[698], "701 sector 699");
  EXPECT_EQ(sink.lines[699], "702 5000 big.bin");
  EXPECT_EQ(sink.lines[700], "701 sector 703");
  EXPECT_EQ(sink.lines.back(), "701 sector 1500");
  // The placeholder's contents were registered as empty, so the rebuilt image jumps from the end
  // of sector 699 to the start of sector 703.
  EXPECT_EQ(sink.image, bytes.substr(0, 699 * kSector) + bytes.substr(702 * kSector));
  // The 702 line forces the held sectors out early, splitting the image into runs of 699 and 798
  // sectors, about 1.4 and 1.6 MiB.
  EXPECT_LE(sink.writes, 6) << "about 1 MiB per write";
}

// readv's way in: the places of the next bytes lie behind room for each
// sector's line; a read may end anywhere, also inside a sector.
TEST(ImageSectorsTest, BytesPutIntoTheRoomsAreSectors) {
  ClientSink sink;
  ImageSectors sectors(sink, 5000);
  std::string bytes = sectorOf("one", '1') + sectorOf("two", '2') + sectorOf("three", '3');
  size_t done = 0;
  for (size_t read : {size_t{100}, size_t{3000}, bytes.size() - 3100}) {
    iovec places[8];
    int n = sectors.rooms(places, 8);
    ASSERT_GE(n, 1);
    // The first place is the rest of the sector being filled: 2048 bytes at the start, 1948 after
    // 100 bytes, and 996 after 3100.
    EXPECT_EQ(places[0].iov_len, kSector - done % kSector);
    size_t copied = 0;
    for (int i = 0; i < n && copied < read; ++i) {
      size_t piece = std::min(places[i].iov_len, read - copied);
      std::memcpy(places[i].iov_base, bytes.data() + done + copied, piece);
      copied += piece;
    }
    ASSERT_EQ(copied, read);
    // Must follow the copy and name exactly the bytes put there; the next rooms() continues from
    // that point.
    sectors.filled(read);
    done += read;
  }
  sectors.flush();
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"701 sector 1", "701 sector 2", "701 sector 3"}));
  EXPECT_EQ(sink.image, bytes);
  EXPECT_EQ(sink.writes, 1);
}

TEST(ImageSectorsTest, AFailedToolOrACutImageIsNoImage) {
  ClientSink sink;
  ImageSectors sectors(sink, 5000);
  std::string sector = sectorOf("data");
  sectors.feed(sector.data(), sector.size());
  try {
    sectors.finish(1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "can't make CD-image");
  }
  // The failed finish changed nothing, so feeding can go on. These 100 bytes leave a sector
  // incomplete, which must fail even with tool result 0.
  sectors.feed(sector.data(), 100);
  try {
    sectors.finish(0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "can't make CD-image: the image ends 100 bytes into a sector");
  }
  // Only whole sectors are counted, not the 100 bytes of the second.
  EXPECT_EQ(sectors.sectors(), 1);
}

class PumpImageTest : public ::testing::Test {
 protected:
  PumpImageTest() {
    job_.dataDirectory = dir_ / "track001";
    job_.options.volumeID = "placeholders";
    job_.output = MkisofsOutput::kStream;
  }

  // Builds the command from job_ at the time of the call, so a test changes job_ and fills the
  // data directory first. The one sink receives both the image and the tool's messages.
  long long pump(ClientSink& sink, int transferLimitMB = 5000) {
    Process mkisofs("/usr/bin/genisoimage");
    startMkisofs(mkisofs, job_, mkisofsCommand(job_));
    MkisofsOutputRules messages(sink, MkisofsLines::kStreamMessages);
    ImageSectors sectors(sink, transferLimitMB);
    return pumpImage(mkisofs, messages, sectors);
  }

  TempDir dir_;
  MkisofsJob job_;
};

// A tree with a 5000-byte placeholder, made by the real genisoimage: one
// 702 line, its two further sectors skipped but counted, and the image a
// client puts together reads back with the real file in its place.
TEST_F(PumpImageTest, APlaceholderIsAnnouncedAndItsSectorsSkipped) {
  std::string header = Session::dummyHeader(5000, "big.bin");
  // The file has the full 5000 bytes because genisoimage records that size in the directory, and
  // the client's real file must fit it.
  std::string placeholder = header + std::string(5000 - header.size(), '\0');
  dir_.write("track001/big.bin", placeholder);
  dir_.write("track001/a.txt", "alpha\n");
  dir_.write("track001/sub/c.txt", "gamma\n");
  // 1000 repetitions of five bytes give exactly 5000, so the file read back can equal this text.
  std::string real;
  while (real.size() < 5000) real += "real\n";
  ClientSink sink;
  sink.realFiles["5000 big.bin"] = real;
  long long count = pump(sink);

  ASSERT_EQ(std::count(sink.lines.begin(), sink.lines.end(), "702 5000 big.bin"), 1);
  auto at = std::find(sink.lines.begin(), sink.lines.end(), "702 5000 big.bin");
  ASSERT_NE(at + 1, sink.lines.end());
  // Cuts off "701 sector " to get the number N before the placeholder. The placeholder is N + 1,
  // its skipped sectors are N + 2 and N + 3, so the next line is N + 4. A line before it exists
  // because an ISO image begins with its system area and descriptors.
  int before = std::stoi((at - 1)->substr(11));
  EXPECT_EQ(*(at + 1), "701 sector " + std::to_string(before + 4));
  EXPECT_EQ(static_cast<long long>(sink.lines.size()) + 2, count);
  EXPECT_EQ(sink.lines.back(), "701 sector " + std::to_string(count));
  // The real file padded to three sectors fills the gap exactly, keeping every later sector at the
  // position the image's directories refer to.
  EXPECT_EQ(static_cast<long long>(sink.image.size()), count * static_cast<long long>(kSector));

  std::string image = dir_.write("client.iso", sink.image);
  test::CapturedRun listing = test::runCaptured({"/usr/bin/isoinfo", "-R", "-f", "-i", image});
  EXPECT_EQ(listing.out, "/a.txt\n/big.bin\n/sub\n/sub/c.txt\n");
  EXPECT_EQ(test::runCaptured({"/usr/bin/isoinfo", "-R", "-x", "/big.bin", "-i", image}).out,
            real);
}

TEST_F(PumpImageTest, AFailingToolEndsWithAnError) {
  dir_.write("track001/a.txt", "alpha\n");
  // The unknown option makes the tool exit before it writes any image, so no sector line may reach
  // the client.
  job_.settings.mkisofsArgs = "-nonexistent-option";
  ClientSink sink;
  try {
    pump(sink);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "can't make CD-image");
  }
  EXPECT_TRUE(sink.lines.empty());
}

TEST_F(PumpImageTest, TheTransferLimitEndsTheRunAndTheTool) {
  dir_.write("track001/big.bin", std::string(3 << 20, 'b'));
  ClientSink sink;
  try {
    pump(sink, 1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "The transfer of image files is currently limited by the owner of the server to 1 MB!");
  }
  // The sectors within the limit are sent before the error leaves pumpImage: 1 MiB is 512 lines,
  // the image's own descriptors included.
  EXPECT_EQ(sink.lines.size(), 512u);
}

TEST_F(PumpImageTest, AQuietToolTimesOut) {
  // A process that keeps both pipes open and writes nothing for 30 seconds, far longer than the
  // one-second timeout given below.
  Process quiet("/bin/sleep");
  quiet.addArg("30");
  quiet.start({}, true);
  ClientSink sink;
  MkisofsOutputRules messages(sink, MkisofsLines::kStreamMessages);
  ImageSectors sectors(sink, 1);
  try {
    pumpImage(quiet, messages, sectors, 1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "mkisofs timeout");
  }
  // The sleep would still be running by itself, so this shows that pumpImage stopped it.
  EXPECT_FALSE(quiet.running());
}

}  // namespace
}  // namespace tav
