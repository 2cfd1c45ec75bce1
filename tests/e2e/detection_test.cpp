// Writer detection end to end: the daemon's reload finds the simulated
// writers and greets clients with what it found; a machine without drives
// refuses work with the configuration error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/harness.h"

namespace tav::e2e {
namespace {

class Detection : public DaemonTest {
 protected:
  bool greetingHas(const std::vector<std::string>& greeting, const std::string& line) {
    return std::find(greeting.begin(), greeting.end(), line) != greeting.end();
  }
};

TEST_F(Detection, TheGreetingCarriesTheDetectedWritersDefaults) {
  // A configured speed of the CD writer wins over what the probe gives.
  root_.addConfig("device.TAVSIMCD-RWSIM-4824-1.CD-R 24");
  startDaemon();
  CommandClient client = enteredClient();
  std::vector<std::string> greeting = client.greeting();
  EXPECT_TRUE(greetingHas(greeting, "HINT maxSpeed 24"));
  EXPECT_TRUE(greetingHas(greeting, "HINT copySupport"));
  EXPECT_EQ(greeting.back(), "OK connected");
  EXPECT_TRUE(daemon().waitForOutput("writers = 2"));
  EXPECT_TRUE(daemon().waitForOutput("writer = [0,1,0], writerRawDevice = [/dev/scd1]"));
}

TEST_F(Detection, AMachineWithoutDrivesIsAConfigurationError) {
  // As on a server whose drives are gone: the bus scan finds no driver.
  std::filesystem::remove_all(root_.simDir());
  startDaemon();
  CommandClient client(daemon().port());
  client.enter();
  std::vector<std::string> greeting = client.greeting();
  ASSERT_FALSE(greeting.empty());
  EXPECT_EQ(greeting.back().rfind("ERR Server Configuration Error - see http://", 0), 0u) << greeting.back();
  EXPECT_TRUE(daemon().waitForOutput("reload(): Error running \"cdrecord -scanbus\""));
}

}  // namespace
}  // namespace tav::e2e
