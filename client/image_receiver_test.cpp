/*
 * Checks the receiver against whole streams held in memory, with a real file in a temporary folder
 * as the image. receive() plays the part of the job's loop: it reads a line, offers it to the
 * receiver and keeps it when the receiver declines. Each test then looks at the file or at the
 * exception's text.
 */
#include "client/image_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "client/line_reader.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thrown_message.h"

namespace tav::client {
namespace {

// A byte source that gives the text in small pieces, as a network does.
ByteSource stringSource(std::string text, size_t piece = 700) {
  // The text and the position are shared, so copies of the returned function go on from the same
  // place.
  auto data = std::make_shared<std::string>(std::move(text));
  auto at = std::make_shared<size_t>(0);
  return [data, at, piece](char* buffer, size_t size, int) -> long {
    // With pieces of 700 bytes a sector of 2048 spans at least three of them. At the end of the
    // text n is 0.
    size_t n = std::min({size, piece, data->size() - *at});
    std::memcpy(buffer, data->data() + *at, n);
    *at += n;
    return static_cast<long>(n);
  };
}

std::string sector(char fill) { return std::string(kSectorBytes, fill); }

// Feeds every line of the stream through the receiver; the lines it did
// not take.
std::vector<std::string> receive(const std::string& stream, ImageReceiver& receiver) {
  // The receiver gets this same reader, so a sector's bytes are gone from the stream before the
  // next readLine().
  LineReader reader(stringSource(stream));
  std::vector<std::string> others;
  std::string line;
  while (reader.readLine(line, 1000) == LineReader::Status::kLine) {
    ServerLine parsed = parseServerLine(line);
    if (!receiver.take(parsed, reader, 1000)) others.push_back(line);
  }
  return others;
}

TEST(ImageReceiver, PutsEachSectorInItsPlaceAndKeepsOtherLinesApart) {
  test::TempDir dir;
  std::string path = dir / "out.iso";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ImageReceiver receiver(fd);
  // Sector bytes that look like lines must not be read as lines.
  std::string first = sector('a');
  // Replaces 12 bytes with 12, so the sector keeps its size of 2048.
  first.replace(0, 12, "OK fake\n701 ");
  std::string stream = "HINT making image\n701 sector 1\n" + first + "MKISOFS 50% done\n701 sector 2\n" + sector('b') +
                       "702 5000 /placeholder\n701 sector 6\n" + sector('c') + "OK cdrecord success\n";
  EXPECT_EQ(receive(stream, receiver),
            (std::vector<std::string>{"HINT making image", "MKISOFS 50% done", "702 5000 /placeholder",
                                      "OK cdrecord success"}));
  receiver.finish();
  ::close(fd);
  // The placeholder's three sectors (5000 bytes) stay zero.
  EXPECT_EQ(test::readFile(path), first + sector('b') + sector('\0') + sector('\0') + sector('\0') + sector('c'));
}

TEST(ImageReceiver, EndsTheImageAfterATrailingPlaceholder) {
  test::TempDir dir;
  std::string path = dir / "out.iso";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ImageReceiver receiver(fd);
  // One sector plus 1 + 2048 / 2048 = 2 for the placeholder makes three. Only the first is
  // written, so the size checked below comes from finish().
  receive("701 sector 1\n" + sector('a') + "702 2049 /p\n", receiver);
  receiver.finish();
  ::close(fd);
  EXPECT_EQ(test::readFile(path).size(), 3 * kSectorBytes);
}

TEST(ImageReceiver, ReportsAStreamThatEndsInsideASector) {
  test::TempDir dir;
  int fd = ::open((dir / "out.iso").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ImageReceiver receiver(fd);
  // Five bytes follow the line where 2048 are due.
  EXPECT_EQ(test::thrownMessage([&] { receive("701 sector 1\nshort", receiver); }),
            "the image stream ended inside sector 1");
  ::close(fd);
}

}  // namespace
}  // namespace tav::client
