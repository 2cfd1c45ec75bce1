/*
 * Runs the whole drive detection against scripted command-line tools and checks the writer table
 * it leaves in the Config. A test first registers the output of the root helper and of cdrecord
 * per argument string. It then calls detect(), which installs both tools, builds a Config from the
 * given text and turns a thrown exception into its message. Results are read from config_, help_
 * and, for the tool runs made, calls().
 */
#include "config/writer_detection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "config/stand_in_tools_test_env.h"

namespace tav {
namespace {

// A slot of wodim's -scanbus listing: vendor, model and revision padded to
// their field widths as the drive reports them.
std::string scanSlot(const std::string& address, int slot, std::string vendor, std::string model,
                     std::string revision, const std::string& type = "Removable CD-ROM") {
  // resize both pads and cuts: "DVDRAM GH24NSD1" has 15 characters and gains one blank, which is
  // why the description of such a drive ends in one.
  vendor.resize(8, ' ');
  model.resize(16, ' ');
  revision.resize(4, ' ');
  char number[16];
  std::snprintf(number, sizeof number, "%3d) ", slot);
  return "\t" + address + "\t  " + number + "'" + vendor + "' '" + model + "' '" + revision + "' " + type + "\n";
}

// An answer to "-inq". The manual path builds the drive's label from it, so there the revision
// becomes part of the name.
std::string inquiry(std::string vendor, std::string model, std::string revision) {
  vendor.resize(8, ' ');
  model.resize(16, ' ');
  revision.resize(4, ' ');
  return "Device type    : Removable CD-ROM\nVersion        : 0\nResponse Format: 2\nCapabilities   : \n"
         "Vendor_info    : '" + vendor + "'\nIdentification : '" + model + "'\nRevision       : '" + revision +
         "'\nDevice seems to be: Generic mmc CD-RW.\n";
}

const std::string kReaderReport =
    "\nDrive capabilities, per MMC-3 page 2A:\n\n  Does read CD-R media\n  Does not write CD-R media\n"
    "  Does read CD-RW media\n  Does not write CD-RW media\n  Does not read DVD-ROM media\n";
const std::string kCdWriterReport =
    "\nDrive capabilities, per MMC-3 page 2A:\n\n  Does read CD-R media\n  Does write CD-R media\n"
    "  Does read CD-RW media\n  Does write CD-RW media\n  Does not read DVD-ROM media\n"
    "  Does not write DVD-R media\n";
const std::string kDvdWriterReport =
    "Identification : 'DVDRAM GH24NSD1 '\n\nDrive capabilities, per MMC-3 page 2A:\n\n"
    "  Does read CD-R media\n  Does write CD-R media\n  Does read CD-RW media\n  Does write CD-RW media\n"
    "  Does read DVD-ROM media\n  Does read DVD-R media\n  Does write DVD-R media\n"
    "  Does read DVD-RAM media\n  Does write DVD-RAM media\n"
    "Supported CD-RW media types according to MMC-4 feature 0x37:\n"
    "  Does write high  speed       CD-RW media\n";
const std::string kDvdWriterProfiles =
    "Device seems to be: Generic mmc2 DVD-R/DVD-RW.\nCurrent: 0x0000 (Reserved/Unknown)\n"
    "Profile: 0x001B (DVD+R) \nProfile: 0x001A (DVD+RW) \nProfile: 0x0014 (DVD-RW sequential recording) \n"
    "Profile: 0x0011 (DVD-R sequential recording) \nProfile: 0x0010 (DVD-ROM) \nProfile: 0x000A (CD-RW) \n"
    "Profile: 0x0009 (CD-R) \nProfile: 0x0008 (CD-ROM) \n"
    "Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).\n";
const std::string kNoDrive =
    "wodim: No such file or directory. \nCannot open SCSI driver!\n"
    "For possible targets try 'wodim --devices' or 'wodim -scanbus'.\n";

// The arguments follow the order of DriveMedium, whose values index WriterRecord::speeds, so a new
// or moved medium has to be matched here.
std::array<int, kDriveMediumCount> speeds(int cd, int cdR, int cdRw, int dvd, int dvdR, int dvdRw, int dvdPlusR,
                                          int dvdPlusRw) {
  return {cd, cdR, cdRw, dvd, dvdR, dvdRw, dvdPlusR, dvdPlusRw};
}

class WriterDetectionTest : public StandInToolsTest {
 protected:
  void SetUp() override {
    StandInToolsTest::SetUp();
    ide_ = tool("bin/REVuvodAzaz");
    // With an empty IDE listing detectAutomatically returns after the first scan, so a test
    // without IDE drives needs no answer for the ATAPI scan.
    ide_.on("-listIDEDevices", "");
    cdrecord_ = tool("tools/cdrecord");
  }

  // Installs the stand-ins and runs the detection; the message of its
  // exception, or "" when it found its writers.
  std::string detect(const std::string& configFile = "") {
    ide_.install();
    cdrecord_.install();
    config_ = makeConfig(configFile);
    try {
      config_->detectWriters();
    } catch (const Exception& e) {
      // Set on failure only and not cleared by a later success, so help_ belongs to the last call
      // that returned a message.
      help_ = e.help();
      return e.message();
    }
    return "";
  }

  // Answers both probes of a DVD writer: the capability report and, because that one holds no
  // "DVD+", the profile query. The keys are the arguments joined by blanks.
  void dvdWriterAt(const std::string& address) {
    cdrecord_.on("dev=" + address + " -prcap", kDvdWriterReport)
        .on("dev=" + address + " -checkdrive -v", kDvdWriterProfiles);
  }

  StandInTool ide_{"", ""};
  StandInTool cdrecord_{"", ""};
  std::unique_ptr<Config> config_;
  std::string help_;
};

TEST_F(WriterDetectionTest, OneScsiWriter) {
  cdrecord_.on("-scanbus", "scsibus0:\n" + scanSlot("0,0,0", 0, "HL-DT-ST", "DVDRAM GH24NSD1", "LG00") +
                               "\t0,1,0\t  1) *\n");
  dvdWriterAt("0,0,0");
  ASSERT_EQ(detect(), "");
  ASSERT_EQ(config_->writerCount(), 1);
  WriterRecord writer = config_->writer(0);
  EXPECT_EQ(writer.deviceArgument, "0,0,0");
  EXPECT_EQ(writer.name, "device.HL-DT-STDVDRAMGH24NSD1-1");
  EXPECT_EQ(writer.rawDevice, path("dev/scd0"));
  EXPECT_EQ(writer.imageFile, path("spool") + "/cdimage0.iso");
  EXPECT_EQ(writer.description, "HL-DT-ST DVDRAM GH24NSD1 ");
  EXPECT_EQ(writer.media, "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW");
  // CD 16, CD-R 8 and CD-RW 4 are the detection's defaults, and the four DVD writing speeds
  // default to 2. No finding creates the plain DVD item, so speedItem adds it as 0.
  EXPECT_EQ(writer.speeds, speeds(16, 8, 4, 0, 2, 2, 2, 2));
  EXPECT_EQ(config_->getActiveInt("device.HL-DT-STDVDRAMGH24NSD1-1.DVD"), 0);
  EXPECT_EQ(config_->maxWriterSpeed(), 8);
  EXPECT_TRUE(config_->copyFlag());
}

TEST_F(WriterDetectionTest, RawDeviceIsTheSrNodeWhereOnlyThatExists) {
  // rawDeviceFor answers with the scd node unless that is absent and the sr node exists, so sr0
  // alone switches the result.
  write("dev/sr0", "");
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport);
  ASSERT_EQ(detect(), "");
  EXPECT_EQ(config_->writer(0).rawDevice, path("dev/sr0"));
  EXPECT_EQ(config_->writer(0).media, "CD-R, CD-RW");
  // A CD writer gets no profile probe.
  EXPECT_EQ(calls("tools/cdrecord"), (std::vector<std::string>{"-scanbus", "dev=0,0,0 -prcap"}));
}

TEST_F(WriterDetectionTest, TwoDrivesOfTheSameModelAreNumbered) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW SIM-4824", "1.00") +
                               scanSlot("0,1,0", 1, "TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport)
      .on("dev=0,1,0 -prcap", kCdWriterReport);
  ASSERT_EQ(detect(), "");
  ASSERT_EQ(config_->writerCount(), 2);
  EXPECT_EQ(config_->writer(0).name, "device.TAVSIMCD-RWSIM-4824-1");
  // The name ending in -1 is taken and neither address begins with "ATAPI", so addDrive counts on
  // to -2 instead of dropping the drive as a twin.
  EXPECT_EQ(config_->writer(1).name, "device.TAVSIMCD-RWSIM-4824-2");
  EXPECT_EQ(config_->writer(1).rawDevice, path("dev/scd1"));
  EXPECT_EQ(config_->writer(1).imageFile, path("spool") + "/cdimage1.iso");
}

TEST_F(WriterDetectionTest, DriveSeenThroughScsiEmulationAndOnAtapiIsAddedOnce) {
  ide_.on("-listIDEDevices", "/dev/hdc cdrom ide-cdrom\n");
  std::filesystem::create_directory(path("proc-ide/hdc"));
  write("proc-ide/hdc/media", "cdrom\n");
  // Both scans show the same model. The second argument begins with "ATAPI", so nameTaken reports
  // a twin and addDrive returns -1 before probing; no -prcap answer is needed for it.
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=ATAPI -scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport);
  ASSERT_EQ(detect(), "");
  ASSERT_EQ(config_->writerCount(), 1);
  EXPECT_EQ(config_->writer(0).deviceArgument, "0,0,0");
  EXPECT_EQ(config_->writer(0).rawDevice, path("dev/scd0"));
}

TEST_F(WriterDetectionTest, AtapiDriveGetsItsIdeNode) {
  ide_.on("-listIDEDevices", "/dev/hda disk ide-disk\n/dev/hdc cdrom ide-cdrom\n");
  std::filesystem::create_directory(path("proc-ide/hda"));
  write("proc-ide/hda/media", "disk\n");
  std::filesystem::create_directory(path("proc-ide/hdc"));
  write("proc-ide/hdc/media", "cdrom\n");
  // The first scan fails with 255, but a listed IDE drive clears scanFailed. The ATAPI drive has n
  // = 0; hda is skipped because its media is "disk", so hdc is the match.
  cdrecord_.on("-scanbus", "", 255)
      .on("dev=ATAPI -scanbus", scanSlot("0,1,0", 1, "TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=ATAPI:0,1,0 -prcap", kCdWriterReport);
  ASSERT_EQ(detect(), "");
  ASSERT_EQ(config_->writerCount(), 1);
  EXPECT_EQ(config_->writer(0).deviceArgument, "ATAPI:0,1,0");
  EXPECT_EQ(config_->writer(0).rawDevice, path("dev/hdc"));

  // With raw ATAPI devices the node itself addresses the drive.
  ide_.install();
  write("etc/config", "ATAPIRawDeviceSupport on\n");
  config_ = std::make_unique<Config>("", files());
  config_->detectWriters();
  // Both fields take the listed device name as it stands, so this is "/dev/hdc" and not the node
  // under the test's own directory.
  EXPECT_EQ(config_->writer(0).deviceArgument, "/dev/hdc");
  EXPECT_EQ(config_->writer(0).rawDevice, "/dev/hdc");
}

TEST_F(WriterDetectionTest, MountedDriveHasOnlyItsConfiguredSpeeds) {
  // isMounted looks for the raw device followed by a blank, which the second line supplies. The
  // -prcap query still runs, but its lines are ignored and the missing items become 0.
  write("mounts", "/dev/sda1 / ext4 rw 0 0\n" + path("dev/scd0") + " /media/cdrom iso9660 ro 0 0\n");
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport);
  ASSERT_EQ(detect(), "");
  ASSERT_EQ(config_->writerCount(), 1);
  EXPECT_EQ(config_->writer(0).speeds, speeds(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(config_->writer(0).media, "-");
  EXPECT_FALSE(config_->copyFlag());

  // Configured items give it speeds, but a mounted drive is no copy source.
  ASSERT_EQ(detect("device.TAVSIMCD-RWSIM-4824-1.CD 16\ndevice.TAVSIMCD-RWSIM-4824-1.CD-R 12\n"), "");
  EXPECT_EQ(config_->writer(0).speeds, speeds(16, 12, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(config_->writer(0).media, "CD-R");
  EXPECT_FALSE(config_->copyFlag());
}

TEST_F(WriterDetectionTest, ReadersFirstThenTheFasterCdRWriter) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "SLOW", "CD-RW EIGHT", "1.00") +
                               scanSlot("0,1,0", 1, "FAST", "CD-RW FORTY", "1.00") +
                               scanSlot("0,2,0", 2, "TAVSIM", "CD-ROM SIM-52", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport)
      .on("dev=0,1,0 -prcap", kCdWriterReport)
      .on("dev=0,2,0 -prcap", kReaderReport);
  // The scan order is SLOW, FAST, reader, with CD-R speeds 8, 40 (configured) and 0. Ordering puts
  // the 0 first, then 40 before 8; the top speed is the largest, 40.
  ASSERT_EQ(detect("device.FASTCD-RWFORTY-1.CD-R=40\n"), "");
  ASSERT_EQ(config_->writerCount(), 3);
  EXPECT_EQ(config_->writer(0).name, "device.TAVSIMCD-ROMSIM-52-1");
  EXPECT_EQ(config_->writer(0).media, "-");
  EXPECT_EQ(config_->writer(1).name, "device.FASTCD-RWFORTY-1");
  EXPECT_EQ(config_->writer(2).name, "device.SLOWCD-RWEIGHT-1");
  // Image files follow the final order; the raw devices stay with their drives.
  EXPECT_EQ(config_->writer(0).imageFile, path("spool") + "/cdimage0.iso");
  EXPECT_EQ(config_->writer(0).rawDevice, path("dev/scd2"));
  EXPECT_EQ(config_->maxWriterSpeed(), 40);
}

TEST_F(WriterDetectionTest, IdeDrivesNoScanFindsGiveTheKernelHint) {
  ide_.on("-listIDEDevices", "/dev/hda disk ide-disk\n/dev/hdc cdrom ide-cdrom\n/dev/hdd\tcdrom\tide-cd\n");
  // Both scans fail, yet the scan error is not reported: listed IDE drives clear the first
  // failure, and the second result is not looked at. The disk hda adds nothing to the hint.
  cdrecord_.on("-scanbus", kNoDrive, 255).on("dev=ATAPI -scanbus", kNoDrive, 255);
  EXPECT_EQ(detect(), "Cannot autodetect a writer.");
  EXPECT_EQ(help_, "Add \"hdc=ide-scsi hdd=ide-scsi\" to your kernel boot parameters!");
  EXPECT_EQ(config_->writerCount(), 0);
}

TEST_F(WriterDetectionTest, FailedScanAndAnEmptyScanGiveTheInstallationHelp) {
  const std::string install =
      "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!";
  // With no IDE drive listed detectAutomatically returns early and the failure stands; the empty
  // hint then leads to the installation text.
  cdrecord_.on("-scanbus", kNoDrive, 255);
  EXPECT_EQ(detect(), "Error running \"cdrecord -scanbus\"");
  EXPECT_EQ(help_, install);
  EXPECT_EQ(config_->maxWriterSpeed(), 1);

  cdrecord_.on("-scanbus", "scsibus0:\n\t0,0,0\t  0) *\n");
  EXPECT_EQ(detect(), "Cannot autodetect a writer.");
  EXPECT_EQ(help_, install);
}

TEST_F(WriterDetectionTest, WithoutDvdSupportNoDvdItemsAreMade) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "HL-DT-ST", "DVDRAM GH24NSD1", "LG00"));
  dvdWriterAt("0,0,0");
  // DVD-R 4 counts because speedItem reads a configured item whatever the probe found. With
  // support off there is no DVD-R finding, so the profile query is skipped as well.
  ASSERT_EQ(detect("DVDSupport off\ndevice.HL-DT-STDVDRAMGH24NSD1-1.DVD-R 4\n"), "");
  EXPECT_EQ(config_->writer(0).speeds, speeds(16, 8, 4, 0, 4, 0, 0, 0));
  EXPECT_EQ(config_->writer(0).media, "CD-R, CD-RW, DVD-R");
  EXPECT_EQ(calls("tools/cdrecord"), (std::vector<std::string>{"-scanbus", "dev=0,0,0 -prcap"}));
}

TEST_F(WriterDetectionTest, ConfiguredDvdPlusValueWinsOverTheProfiles) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "HL-DT-ST", "DVDRAM GH24NSD1", "LG00"));
  dvdWriterAt("0,0,0");
  // createItemIfMissing looks for the key and not for a positive value, so a configured 0 keeps
  // DVD+R off although the profiles list it.
  ASSERT_EQ(detect("device.HL-DT-STDVDRAMGH24NSD1-1.DVD+R 0\ndevice.HL-DT-STDVDRAMGH24NSD1-1.DVD+RW 8\n"), "");
  EXPECT_EQ(config_->writer(0).speeds, speeds(16, 8, 4, 0, 2, 2, 0, 8));
}

TEST_F(WriterDetectionTest, ModelNamedDvdPlusNeedsNoProfileProbe) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "HL-DT-ST", "DVD+-RW GP60N", "A300"))
      .on("dev=0,0,0 -prcap", "Identification : 'DVD+-RW GP60N   '\n" + kCdWriterReport + "  Does write DVD-R media\n");
  ASSERT_EQ(detect(), "");
  EXPECT_EQ(config_->writer(0).media, "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW");
  // The identification line carries "DVD+", so probeCapabilities makes both DVD+ items from the
  // report and skips the profile query. The two runs are -scanbus and -prcap.
  EXPECT_EQ(calls("tools/cdrecord").size(), 2u);
}

TEST_F(WriterDetectionTest, ManualListOfTwoEntries) {
  cdrecord_.on("dev=0,0,0 -inq", inquiry("TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=0,1,0 -inq", inquiry("TAVSIM", "CD-ROM SIM-52", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport)
      .on("dev=0,1,0 -prcap", kReaderReport);
  // Raw devices come from the parentheses and no bus scan runs. The reader is listed second but
  // ordered first, so writer 0 is 0,1,0.
  ASSERT_EQ(detect("devices 0,0,0(/dev/scd0) 0,1,0(/dev/scd1)\n"), "");
  ASSERT_EQ(config_->writerCount(), 2);
  EXPECT_EQ(config_->writer(0).name, "device.TAVSIMCD-ROMSIM-521.00-1");
  EXPECT_EQ(config_->writer(0).description, "TAVSIM CD-ROM SIM-52 1.00");
  EXPECT_EQ(config_->writer(0).rawDevice, "/dev/scd1");
  EXPECT_EQ(config_->writer(1).name, "device.TAVSIMCD-RWSIM-48241.00-1");
  EXPECT_EQ(config_->writer(1).deviceArgument, "0,0,0");
  EXPECT_EQ(config_->writer(1).media, "CD-R, CD-RW");
  // The IDE listing is made before the choice between manual and automatic detection, so the root
  // helper runs once even here.
  EXPECT_EQ(calls("bin/REVuvodAzaz"), std::vector<std::string>{"-listIDEDevices"});
}

TEST_F(WriterDetectionTest, ManualEntryWithoutRawDeviceAndFailingInquiry) {
  cdrecord_.on("dev=0,0,0 -inq", inquiry("TAVSIM", "CD-RW SIM-4824", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport)
      .on("dev=0,5,0 -inq", kNoDrive, 255);
  // Without parentheses the raw device is empty. The drive is still probed and added; the check
  // after ordering then throws, with no help text.
  EXPECT_EQ(detect("devices 0,0,0\n"), "Cannot find writer 0,0,0");
  EXPECT_EQ(help_, "");
  EXPECT_EQ(detect("devices 0,5,0(/dev/scd5)\n"), "Error running cdrecord dev=0,5,0 -inq");
}

TEST_F(WriterDetectionTest, UnreadableMountsFailTheDetection) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW SIM-4824", "1.00"));
  // isMounted reads the mounts file ahead of the capability probe, so the exception leaves
  // addDrive before -prcap is run and no answer is registered for it.
  std::filesystem::remove(path("mounts"));
  EXPECT_EQ(detect(), "Cannot open " + path("mounts"));
}

TEST_F(WriterDetectionTest, IdentifyReplacesTheDescription) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW <SIM>", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport)
      .on("dev=0,0,0 -inq", inquiry("TAVSIM", "CD-RW <SIM>", "1.00"));
  ASSERT_EQ(detect(), "");
  config_->identifyWriters();
  EXPECT_EQ(config_->writer(0).description, "TAVSIM CD-RW <SIM> 1.00");
}

TEST_F(WriterDetectionTest, ScanbusStopsAtTheAtapiListingButReadsItToTheEnd) {
  cdrecord_.on("-scanbus", scanSlot("0,0,0", 0, "TAVSIM", "CD-RW SIM-4824", "1.00") +
                               "devname: 'ATA:' transport\n" + scanSlot("1,0,0", 100, "OTHER", "CD-RW X", "1.00"))
      .on("dev=0,0,0 -prcap", kCdWriterReport);
  // The 'ATA:' transport line ends the listing for parseScanbus, which reads the rest without
  // parsing it. Slot 100 thus gives no drive, and its address needs no -prcap answer.
  ASSERT_EQ(detect(), "");
  EXPECT_EQ(config_->writerCount(), 1);
}

}  // namespace
}  // namespace tav
