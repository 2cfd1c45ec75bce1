/*
 * Checks the line reader on memory buffers, the marking reader and header tokenizer on a pipe, and
 * PrintWriter's time-out on a socket pair. The pipe tests send their input first and close the
 * writer where the end of input matters, so one thread can play both sides without blocking.
 */
#include "foundation/input_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/exception.h"
#include "foundation/print_writer.h"

namespace tav {
namespace {

TEST(ReadLineTest, CarriageReturnStaysAndLastLineNeedsNoFeed) {
  // The bytes 0xff and 0x80 check that values above 127 are read as data and not as a negative end
  // marker.
  BufferInputStream in("first\r\nsecond\xff\x80 end\nlast");
  std::string line;
  ASSERT_TRUE(in.readLine(line, 1024));
  EXPECT_EQ(line, "first\r");
  ASSERT_TRUE(in.readLine(line, 1024));
  EXPECT_EQ(line, "second\xff\x80 end");
  ASSERT_TRUE(in.readLine(line, 1024));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(in.readLine(line, 1024));
}

TEST(ReadLineTest, EmptyInputAndSizeLimit) {
  BufferInputStream empty("");
  std::string line;
  EXPECT_FALSE(empty.readLine(line, 16));
  BufferInputStream in("abcdefgh\n");
  // A size of 4 leaves room for three bytes, so the eight letters arrive as 3, 3 and 2; the last
  // call also consumes the line feed.
  ASSERT_TRUE(in.readLine(line, 4));
  EXPECT_EQ(line, "abc");
  ASSERT_TRUE(in.readLine(line, 4));
  EXPECT_EQ(line, "def");
  ASSERT_TRUE(in.readLine(line, 4));
  EXPECT_EQ(line, "gh");
}

class PipeFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void send(const std::string& s) { ASSERT_EQ(::write(fds_[1], s.data(), s.size()), (ssize_t)s.size()); }
  void closeWriter() {
    ::close(fds_[1]);
    // Marks the end as closed, so TearDown() does not close a number that may by then belong to
    // another descriptor.
    fds_[1] = -1;
  }
  int fds_[2];
};

TEST_F(PipeFixture, MarkAndResetStepBack) {
  MarkInputStream in(fds_[0]);
  send("GET / HTTP/1.0\r\n");
  in.mark(100);
  for (int i = 0; i < 4; ++i) in.read();
  // Four bytes were read since the mark at position 0, so the reset steps back 4 and the next byte
  // is the first one again.
  EXPECT_EQ(in.reset(), 4u);
  EXPECT_EQ(in.read(), 'G');
}

TEST_F(PipeFixture, AvailableSeesDataAndClosedPeer) {
  MarkInputStream in(fds_[0]);
  EXPECT_FALSE(in.available(10));
  send("x");
  EXPECT_TRUE(in.available(10));
  EXPECT_EQ(in.read(), 'x');
  closeWriter();
  // A closed writer makes poll() report the descriptor although no data is left; only the read
  // that follows tells the two cases apart.
  EXPECT_TRUE(in.available(10));
  EXPECT_EQ(in.read(), -1);
}

TEST_F(PipeFixture, HeaderTokens) {
  MarkInputStream in(fds_[0]);
  // Covers a pair of blanks, a control byte before a name, a carriage return with line feed
  // counted as one line end, and bytes above 127 inside a token.
  send("Host:  a.b,c\r\n\x01X-Y: \xe9t\xe9\n");
  closeWriter();
  HeaderTokenizer t(in);
  std::string token;
  struct Want {
    HeaderTokenizer::Kind kind;
    const char* token;
  } wants[] = {{HeaderTokenizer::kToken, "Host"}, {HeaderTokenizer::kToken, ":"},
               {HeaderTokenizer::kToken, "a.b"},  {HeaderTokenizer::kToken, ","},
               {HeaderTokenizer::kToken, "c"},    {HeaderTokenizer::kEndOfLine, ""},
               {HeaderTokenizer::kToken, "X-Y"},  {HeaderTokenizer::kToken, ":"},
               {HeaderTokenizer::kToken, "\xe9t\xe9"}, {HeaderTokenizer::kEndOfLine, ""},
               {HeaderTokenizer::kEnd, ""}};
  for (const Want& w : wants) {
    EXPECT_EQ(t.next(token), w.kind);
    if (w.kind == HeaderTokenizer::kToken) {
      EXPECT_EQ(token, w.token);
    }
  }
}

TEST_F(PipeFixture, HeaderTokenCutAtEndOfInput) {
  MarkInputStream in(fds_[0]);
  send("abc");
  closeWriter();
  HeaderTokenizer t(in);
  std::string token;
  // The letters were read, but without a byte that ends the token the result is kEnd.
  EXPECT_EQ(t.next(token), HeaderTokenizer::kEnd);
}

TEST(PrintWriterTest, TimesOutWhenThePeerStopsReading) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  PrintWriter out(pair[1]);
  // With zero seconds poll() returns at once, so the time-out comes as soon as the socket's buffer
  // is full, since nobody reads the other end.
  out.setTimeoutSeconds(0);
  std::string block(1 << 20, 'x');
  try {
    out.print(block);
    FAIL() << "a pipe never holds a megabyte";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "timeout");
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace tav
