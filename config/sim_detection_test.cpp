// The reload against the simulated machine: cdrecord-dummy runs the installed
// wodim against emulated drives, so the detection reads what the real tool
// prints for a reader, a CD writer and a DVD writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/config.h"
#include "config/stand_in_tools_test_env.h"
#include "process/process.h"
#include "tests/support/programs.h"

namespace tav {
namespace {

// The fourth place has no parameter and is fixed at 0, which is what all drives in these tests are
// expected to have there.
std::array<int, kDriveMediumCount> speeds(int cd, int cdR, int cdRw, int dvdR, int dvdRw, int dvdPlusR, int dvdPlusRw) {
  return {cd, cdR, cdRw, 0, dvdR, dvdRw, dvdPlusR, dvdPlusRw};
}

class SimulatedMachineTest : public StandInToolsTest {
 protected:
  void SetUp() override {
    StandInToolsTest::SetUp();
    programs_ = test::buildDirectory() + "/bin";
    for (const char* program : {"tavsim", "tavsim-drive", "cdrecord-dummy"}) {
      // A program that was not built fails the test instead of skipping it, and the fatal
      // assertion keeps the test body from running.
      ASSERT_EQ(::access((programs_ + "/" + program).c_str(), X_OK), 0) << program << " is not built";
    }
    // Has to precede the first tavsim call, which creates the machine in this directory.
    environment_.set("TAVSIM_DIR", path("sim"));
    // The order gives the drive numbers: 0 is the reader, 1 the CD writer, 2 the DVD writer. The
    // CD-R below goes into drive 1.
    tavsim({"create", "--speedup=100", "rom", "cd", "dvd"});
    tavsim({"insert", "1", "CD-R"});
    std::filesystem::create_symlink(programs_ + "/cdrecord-dummy", path("bin/cdrecord-dummy"));
    installSupportingTools(false);
  }

  void tavsim(const std::vector<std::string>& args) {
    Process control(programs_ + "/tavsim");
    for (const std::string& arg : args) control.addArg(arg);
    ASSERT_EQ(control.run(), 0) << args[0];
  }

  // The model a drive of the machine reports (its file "drive").
  void renameModel(int drive, const std::string& model) {
    std::string file = "sim/drive" + std::to_string(drive) + "/drive";
    std::string text = read(file);
    size_t at = text.find("model ");
    ASSERT_NE(at, std::string::npos);
    // Replaces from "model " up to the line end and keeps the newline, so the other lines of the
    // file stay as they were.
    text.replace(at, text.find('\n', at) - at, "model " + model);
    write(file, text);
  }

  std::string programs_;
};

TEST_F(SimulatedMachineTest, ReloadFindsTheSimulatedDrives) {
  std::unique_ptr<Config> config = makeConfig("simulation on\n");
  config->reload();
  ASSERT_EQ(config->errorText(), "");
  ASSERT_EQ(config->writerCount(), 3);

  struct Expected {
    std::string name;
    std::string description;
    std::string deviceArgument;
    std::string media;
    std::array<int, kDriveMediumCount> speeds;
  };
  // A name is vendor and model without their blanks plus "-1": "TAVSIM" and "CD-RW SIM-4824" give
  // "TAVSIMCD-RWSIM-4824-1". The reader gets a record too, with media "-" and no writing speeds.
  const Expected expected[] = {
      {"device.TAVSIMCD-ROMSIM-52-1", "TAVSIM CD-ROM SIM-52 1.00", "0,0,0", "-", speeds(16, 0, 0, 0, 0, 0, 0)},
      {"device.TAVSIMCD-RWSIM-4824-1", "TAVSIM CD-RW SIM-4824 1.00", "0,1,0", "CD-R, CD-RW",
       speeds(16, 8, 4, 0, 0, 0, 0)},
      {"device.TAVSIMDVD+-RWSIM-2016-1", "TAVSIM DVD+-RW SIM-2016 1.00", "0,2,0",
       "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW", speeds(16, 8, 4, 2, 2, 2, 2)},
  };
  for (int i = 0; i < 3; ++i) {
    WriterRecord writer = config->writer(i);
    EXPECT_EQ(writer.name, expected[i].name);
    EXPECT_EQ(writer.description, expected[i].description);
    EXPECT_EQ(writer.deviceArgument, expected[i].deviceArgument);
    EXPECT_EQ(writer.media, expected[i].media);
    EXPECT_EQ(writer.speeds, expected[i].speeds) << writer.name;
    // The middle number of the address picks the device: "0,1,0" gives "1" and so dev/scd1.
    EXPECT_EQ(writer.rawDevice, path("dev/scd" + expected[i].deviceArgument.substr(2, 1)));
    EXPECT_EQ(writer.imageFile, path("spool") + "/cdimage" + std::to_string(i) + ".iso");
  }
  // The fastest writing speed, 8 for CD-R; the reading speed of 16 does not count.
  EXPECT_EQ(config->maxWriterSpeed(), 8);
  EXPECT_TRUE(config->copyFlag());
  EXPECT_EQ(config->getActiveInt("gracetime"), 2);
}

TEST_F(SimulatedMachineTest, DvdPlusWritingFromTheProfilesAndConfiguredSpeedsWin) {
  // A DVD writer whose model name does not say DVD+.
  renameModel(2, "DVDRAM SIM-2016");
  // The key uses the name made from the new model, so the rename and this line must agree.
  std::unique_ptr<Config> config =
      makeConfig("simulation on\ndevice.TAVSIMDVDRAMSIM-2016-1.CD-R 24\n");
  config->reload();
  ASSERT_EQ(config->errorText(), "");
  ASSERT_EQ(config->writerCount(), 3);
  EXPECT_EQ(config->writer(0).name, "device.TAVSIMCD-ROMSIM-52-1");
  // The DVD writer now comes before the CD writer, unlike in the test above, so each record is
  // identified by name.
  WriterRecord dvd = config->writer(1);
  EXPECT_EQ(dvd.name, "device.TAVSIMDVDRAMSIM-2016-1");
  EXPECT_EQ(dvd.media, "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW");
  // Only the CD-R speed is configured: 24 replaces the detected 8, and the other speeds remain as
  // detected.
  EXPECT_EQ(dvd.speeds, speeds(16, 24, 4, 2, 2, 2, 2));
  EXPECT_EQ(config->writer(2).name, "device.TAVSIMCD-RWSIM-4824-1");
  // The configured 24 counts here as well, not just the detected speeds.
  EXPECT_EQ(config->maxWriterSpeed(), 24);
}

}  // namespace
}  // namespace tav
