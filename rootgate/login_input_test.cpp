// The login line reader on its own, where time can be short: a writer that
// goes silent must not hold the helper.

#include "rootgate/login_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "foundation/exception.h"

namespace tav {
namespace {

// The pipe plays the helper's standard input. Each test fills it with send before readError reads
// it on the same thread, so the text must fit in the pipe's buffer or the write would block for
// good.
class LoginInputTest : public ::testing::Test {
 protected:
  LoginInputTest() { EXPECT_EQ(pipe(fds_), 0); }
  ~LoginInputTest() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void send(const std::string& text) { ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }

  // The message of the refusal, or an empty string when both lines were accepted. The 50 ms cover
  // the whole read, not each byte.
  std::string readError(LoginInput& input) {
    try {
      readLoginInput(fds_[0], std::chrono::milliseconds(50), input);
    } catch (const Exception& e) {
      return e.message();
    }
    return "";
  }

  int fds_[2] = {-1, -1};
};

TEST_F(LoginInputTest, SilentWriterTimesOut) {
  // The password line has no line feed and the write end stays open, so after the "r" only the
  // deadline can end the wait.
  send("alice\nsecr");
  LoginInput input;
  EXPECT_EQ(readError(input), "timed out waiting for the login lines");
}

TEST_F(LoginInputTest, ReadsBothLinesWhileTheWriterStaysOpen) {
  send("alice\nsecret word\n");
  LoginInput input;
  EXPECT_EQ(readError(input), "");
  EXPECT_EQ(input.id, "alice");
  EXPECT_EQ(std::string(input.password.data(), input.password.size()), "secret word");
}

TEST_F(LoginInputTest, ClearingWipesThePassword) {
  send("alice\nsecret\n");
  LoginInput input;
  ASSERT_EQ(readError(input), "");
  input.password.clear();
  EXPECT_EQ(input.password.size(), 0u);
  // Looks past size(), which is 0 by now, at the bytes the password occupied; the fixed array
  // keeps them readable.
  EXPECT_EQ(std::string(input.password.data(), 6), std::string(6, '\0'));
}

}  // namespace
}  // namespace tav
