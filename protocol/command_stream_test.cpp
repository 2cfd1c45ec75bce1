#include "protocol/command_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace tav {
namespace {

// A connection's far end: what the client sends arrives on `server`.
class CommandStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string line(CommandStream& in) {
    std::string text;
    return in.readLine(text, 1024) ? text : "<end>";
  }
  int fds_[2];
};

// A connection stream that holds decrypted bytes the descriptor no longer
// shows, as a TLS layer does.
class HoldingStream : public InputStream {
 public:
  HoldingStream(int fd, std::string held) : InputStream(fd, 64), held_(std::move(held)) {}
  size_t pending() const override { return held_.size(); }

 protected:
  long fill() override {
    if (position_ >= end_) position_ = end_ = 0;
    size_t n = std::min(held_.size(), buffer_.size() - end_);
    held_.copy(buffer_.data() + end_, n);
    held_.erase(0, n);
    end_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string held_;
};

TEST_F(CommandStreamTest, BytesTheConnectionStreamHoldsAreReadableThoughTheDescriptorIsQuiet) {
  HoldingStream quiet(fds_[0], "");
  CommandStream idle(quiet, {});
  EXPECT_FALSE(idle.waitReadable(0));
  HoldingStream holding(fds_[0], "cancel\n");
  CommandStream stream(holding, {});
  EXPECT_TRUE(stream.readable());
  std::string line;
  ASSERT_TRUE(stream.readLine(line, 100));
  EXPECT_EQ(line, "cancel");
  EXPECT_FALSE(stream.readable());
}

// Lines longer than the stream's first, small buffer, arriving in one
// piece, split across the bytes read ahead and the socket, or pipelined
// behind each other.
TEST_F(CommandStreamTest, LongLinesAreReadWhole) {
  std::string longLine = "putFile " + std::string(990, 'n') + " 12 644 0";
  struct Case {
    const char* name;
    std::string readAhead;
    std::string sent;
    int longLines;
  } cases[] = {
      {"one piece", "", longLine + "\nnoop\n", 1},
      {"read ahead and socket", longLine.substr(0, 700), longLine.substr(700) + "\nnoop\n", 1},
      {"pipelined", "", longLine + "\n" + longLine + "\nnoop\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputStream connection(fds_[0]);
    CommandStream in(connection, c.readAhead);
    send(c.sent);
    for (int i = 0; i < c.longLines; ++i) EXPECT_EQ(line(in), longLine);
    EXPECT_EQ(line(in), "noop");
  }
}

// An upload behind its command line: every byte in order, and the line
// after it, whatever the pieces the buffer grows through.
TEST_F(CommandStreamTest, UploadBehindALineArrivesWhole) {
  std::string upload;
  for (int i = 0; i < 300000; ++i) upload += static_cast<char>('a' + i % 23);
  InputStream connection(fds_[0]);
  CommandStream in(connection, "");
  std::thread client([&] { send("putFile f 300000 644 0\n" + upload + "noop\n"); });
  EXPECT_EQ(line(in), "putFile f 300000 644 0");
  std::string received;
  std::string chunk(256 * 1024, '\0');
  while (received.size() < upload.size()) {
    long n = in.readBytes(chunk.data(), std::min(chunk.size(), upload.size() - received.size()));
    ASSERT_GT(n, 0);
    received.append(chunk.data(), static_cast<size_t>(n));
  }
  client.join();
  EXPECT_TRUE(received == upload);
  EXPECT_EQ(line(in), "noop");
}

}  // namespace
}  // namespace tav
