#include "protocol/command_stream.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace tav {
namespace {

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

TEST(CommandStreamTest, BytesTheConnectionStreamHoldsAreReadableThoughTheDescriptorIsQuiet) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    HoldingStream quiet(fds[0], "");
    CommandStream idle(quiet, {});
    EXPECT_FALSE(idle.waitReadable(0));
    HoldingStream holding(fds[0], "cancel\n");
    CommandStream stream(holding, {});
    EXPECT_TRUE(stream.readable());
    std::string line;
    ASSERT_TRUE(stream.readLine(line, 100));
    EXPECT_EQ(line, "cancel");
    EXPECT_FALSE(stream.readable());
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tav
