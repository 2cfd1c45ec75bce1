/*
 * Checks the line rules against recorded wodim output and single lines made for the edge cases.
 * The constants hold a bus scan, an inquiry, a capability report and a profile list; tests split
 * them with splitLines and feed each line to one rule, as a run of the tool would. Flags gather in
 * one struct over a whole report, so a separate struct is used wherever a flag must be seen to
 * stay off. The ordering and media text tests build their records with drive().
 */
#include "config/writer_rules.h"

#include <gtest/gtest.h>

#include "process/process_line_reader.h"

namespace tav {
namespace {

// wodim 1.1.11 -scanbus against a DVD writer (stdout).
constexpr std::string_view kScanbus =
    "scsibus0:\n"
    "\t0,0,0\t  0) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM\n"
    "\t0,1,0\t  1) *\n"
    "\t0,2,0\t  2) *\n"
    "\t0,7,0\t  7) *\n";

// wodim -inq (stdout).
constexpr std::string_view kInquiry =
    "Device type    : Removable CD-ROM\n"
    "Version        : 0\n"
    "Response Format: 2\n"
    "Capabilities   : \n"
    "Vendor_info    : 'HL-DT-ST'\n"
    "Identification : 'DVDRAM GH24NSD1 '\n"
    "Revision       : 'LG00'\n"
    "Device seems to be: Generic mmc2 DVD-R/DVD-RW.\n";

// The media lines of wodim -prcap for that drive, with the inquiry block.
constexpr std::string_view kCapabilities =
    "Identification : 'DVDRAM GH24NSD1 '\n"
    "\n"
    "Drive capabilities, per MMC-3 page 2A:\n"
    "\n"
    "  Does read CD-R media\n"
    "  Does write CD-R media\n"
    "  Does read CD-RW media\n"
    "  Does write CD-RW media\n"
    "  Does read DVD-ROM media\n"
    "  Does read DVD-R media\n"
    "  Does write DVD-R media\n"
    "  Does read DVD-RAM media\n"
    "  Does write DVD-RAM media\n"
    "  Does support test writing\n"
    "  Maximum write speed:  8467 kB/s (CD  48x, DVD  6x)\n"
    "Supported CD-RW media types according to MMC-4 feature 0x37:\n"
    "  Does not write multi speed       CD-RW media\n"
    "  Does write high  speed       CD-RW media\n";

// The profile lines of a verbose drive check.
constexpr std::string_view kProfiles =
    "Current: 0x0009 (CD-R)\n"
    "Profile: 0x001B (DVD+R) \n"
    "Profile: 0x001A (DVD+RW) \n"
    "Profile: 0x002B (DVD+R/DL) \n"
    "Profile: 0x0014 (DVD-RW sequential recording) \n"
    "Profile: 0x0011 (DVD-R sequential recording) \n"
    "Profile: 0x0010 (DVD-ROM) \n"
    "Profile: 0x000A (CD-RW) \n"
    "Profile: 0x0009 (CD-R) (current)\n";

// Of the five recorded lines only the first address has a drive behind it; the "*" lines carry an
// address but no media word.
TEST(WriterRulesTest, ScanListingGivesDeviceArgumentsOfDrivesOnly) {
  std::vector<std::string> arguments;
  for (const std::string& line : splitLines(kScanbus)) {
    if (std::optional<std::string> argument = scanbusDeviceArgument(line, "")) arguments.push_back(*argument);
  }
  EXPECT_EQ(arguments, std::vector<std::string>{"0,0,0"});
  // A transport goes in front with a colon, and the bus number need not be 0.
  EXPECT_EQ(scanbusDeviceArgument("\t1,3,0\t103) 'PLEXTOR ' 'CD-R   PX-W1210A' '1.10' Removable CD-ROM", "ATAPI"),
            "ATAPI:1,3,0");
  EXPECT_EQ(scanbusDeviceArgument("\t0,4,0\t  4) 'PHILIPS ' 'CDD2000         ' '1.26' Removable WORM", ""), "0,4,0");
  // A drive line must start with its address.
  EXPECT_EQ(scanbusDeviceArgument("scsibus0: 'X' 'Y' 'Z' Removable CD-ROM", ""), std::nullopt);
  // A disk has a full address and is still left out, since its line names neither "CD-ROM" nor
  // "WORM".
  EXPECT_EQ(scanbusDeviceArgument("\t0,5,0\t  5) 'IBM     ' 'DDYS-T18350N    ' 'S96H' Disk", ""), std::nullopt);
}

// Both conditions are needed: the second line has the prefix without "ATA", the third has "ATA"
// behind another prefix.
TEST(WriterRulesTest, ScanListingEndsWhereTheAtapiTransportBegins) {
  EXPECT_TRUE(endsScsiListing("devname: 'ATA:' transport"));
  EXPECT_FALSE(endsScsiListing("devname: '/dev/sg0'"));
  EXPECT_FALSE(endsScsiListing("scsidev: 'ATA'"));
}

// The revision 'LG00' stays out because reading stops at the apostrophe that closes the model. The
// blank inside the model's quotes survives at the end of the description, while the name loses all
// blanks.
TEST(WriterRulesTest, ScanLineGivesNameAndDescriptionOfVendorAndModel) {
  std::optional<DriveLabel> label =
      driveLabelFromLine("\t0,0,0\t  0) 'HL-DT-ST' 'DVDRAM GH24NSD1 ' 'LG00' Removable CD-ROM");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->name, "device.HL-DT-STDVDRAMGH24NSD1");
  EXPECT_EQ(label->description, "HL-DT-ST DVDRAM GH24NSD1 ");
  EXPECT_EQ(driveLabelFromLine("\t0,1,0\t  1) *"), std::nullopt);
}

// With only the opening apostrophe in the text, reading runs to the end, so the revision becomes
// part of the name. The "=" is dropped from the name but kept in the description.
TEST(WriterRulesTest, ManualEntryIsNamedByTheWholeInquiryTextWithoutBlanksOrEquals) {
  std::optional<DriveLabel> label = driveLabelFromLine("'TAVSIM CD=RW SIM-4824 1.00");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->name, "device.TAVSIMCDRWSIM-48241.00");
  EXPECT_EQ(label->description, "TAVSIM CD=RW SIM-4824 1.00");
}

// The pieces are joined as Config::inquire joins them, so the expected text is also the
// description a writer gets there. The model's trailing blank must go, or two blanks would stand
// before "LG00".
TEST(WriterRulesTest, InquiryPiecesAcceptBothSpellingsOfTheModelLine) {
  std::string result;
  for (const std::string& line : splitLines(kInquiry)) {
    std::string piece = inquiryPiece(line);
    if (piece.empty()) continue;
    if (!result.empty()) result += ' ';
    result += piece;
  }
  EXPECT_EQ(result, "HL-DT-ST DVDRAM GH24NSD1 LG00");
  // Tabs are trimmed like blanks, being below the blank in character order.
  EXPECT_EQ(inquiryPiece("Identifikation : 'CDRW-4012   \t'"), "CDRW-4012");
  // Without a closing apostrophe the end of the piece is unknown, so nothing is returned. The next
  // line is quoted properly but has no accepted label.
  EXPECT_EQ(inquiryPiece("Revision       : 'LG00"), "");
  EXPECT_EQ(inquiryPiece("Device type    : 'Removable CD-ROM'"), "");
}

// The report also says "Does write DVD-RAM media" and "Does write high  speed       CD-RW media";
// neither contains one of the searched phrases. The flags come from the plain "Does write" lines.
TEST(WriterRulesTest, CapabilityReportOfAModernDvdWriterNamesNoDvdPlus) {
  CapabilityFindings found;
  for (const std::string& line : splitLines(kCapabilities)) applyCapabilityLine(line, true, found);
  EXPECT_TRUE(found.cdR);
  EXPECT_TRUE(found.cdRw);
  EXPECT_TRUE(found.dvdR);
  EXPECT_FALSE(found.dvdPlus);

  // With DVD support off, the same report still yields the CD flags, because they are tested
  // before the early return.
  CapabilityFindings withoutDvd;
  for (const std::string& line : splitLines(kCapabilities)) applyCapabilityLine(line, false, withoutDvd);
  EXPECT_TRUE(withoutDvd.cdR);
  EXPECT_FALSE(withoutDvd.dvdR);

  // Here "DVD+" comes from the model name in the inquiry line, not from a line about writing.
  CapabilityFindings modelName;
  applyCapabilityLine("Identification : 'DVD+-RW GP60N   '", true, modelName);
  EXPECT_TRUE(modelName.dvdPlus);
}

// "Does not write" does not contain "Does write", and "CD-RW" has a W where the CD-R phrase needs
// a blank. Either line would set cdR if the match were looser.
TEST(WriterRulesTest, CdRwOnlyWriterIsNotACdRWriter) {
  CapabilityFindings found;
  applyCapabilityLine("  Does not write CD-R media", true, found);
  applyCapabilityLine("  Does write CD-RW media", true, found);
  EXPECT_FALSE(found.cdR);
  EXPECT_TRUE(found.cdRw);
}

// Codes are compared whole, so 0x002B (DVD+R/DL) sets neither flag; the 0x001B and 0x001A lines
// do.
TEST(WriterRulesTest, ProfileListNamesDvdPlusMedia) {
  DvdPlusProfiles profiles;
  for (const std::string& line : splitLines(kProfiles)) applyProfileLine(line, profiles);
  EXPECT_TRUE(profiles.dvdPlusR);
  EXPECT_TRUE(profiles.dvdPlusRw);

  DvdPlusProfiles dashOnly;
  applyProfileLine("Profile: 0x0011 (DVD-R sequential recording) ", dashOnly);
  // The code is that of DVD+R, but the line says which profile is current and does not begin with
  // "Profile:", so it must not count.
  applyProfileLine("Current: 0x001B (DVD+R)", dashOnly);
  EXPECT_FALSE(dashOnly.dvdPlusR);
  EXPECT_FALSE(dashOnly.dvdPlusRw);
}

// The cases cover blanks and tabs as separators, a trailing slash, a disk, a drive already on
// ide-scsi, and an empty line. The boot word is built even for entries that are no IDE CD drive,
// so the caller has to ask isIdeCdDrive first.
TEST(WriterRulesTest, IdeListingFindsDrivesOnTheIdeCdDriver) {
  struct Case {
    std::string_view line;
    bool ideCd;
    std::string word;
  };
  const Case cases[] = {
      {"/dev/hdc cdrom ide-cdrom", true, "hdc=ide-scsi"},
      {"/dev/hdd/\tcdrom\tide-cd", true, "hdd=ide-scsi"},
      {"/dev/hda disk ide-disk", false, "hda=ide-scsi"},
      {"/dev/hdb cdrom ide-scsi", false, "hdb=ide-scsi"},
      {"", false, "=ide-scsi"},
  };
  for (const Case& c : cases) {
    IdeListingEntry entry = parseIdeListingLine(c.line);
    EXPECT_EQ(isIdeCdDrive(entry), c.ideCd) << c.line;
    EXPECT_EQ(ideScsiWord(entry.device), c.word) << c.line;
  }
}

// The odd entries: a lone "," is skipped, ";x" is cut from a raw device, a ";" before the bracket
// hides the raw device, and an entry beginning with "(" is dropped while the next one is still
// read.
TEST(WriterRulesTest, ManualDeviceList) {
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::string, std::string>> devices;
  };
  const Case cases[] = {
      {"0,0,0(/dev/scd0) 0,1,0(/dev/scd1)", {{"0,0,0", "/dev/scd0"}, {"0,1,0", "/dev/scd1"}}},
      {"0,0,0(/dev/scd0)\n , \t0,1,0(/dev/scd1;x)\r\f", {{"0,0,0", "/dev/scd0"}, {"0,1,0", "/dev/scd1"}}},
      {"ATAPI:0,0,0;(/dev/hdc)", {{"ATAPI:0,0,0", ""}}},
      {"/dev/sr0(/dev/sr0)", {{"/dev/sr0", "/dev/sr0"}}},
      {"(/dev/scd0) 0,2,0", {{"0,2,0", ""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    // Pairs are compared because ManualDevice has no equality operator.
    for (const ManualDevice& device : parseDeviceList(c.text)) got.emplace_back(device.deviceArgument, device.rawDevice);
    EXPECT_EQ(got, c.devices) << c.text;
  }
}

// Every drive reads CDs at 16, which shows that a reading speed does not make it a writer. Speeds
// not passed stay 0.
WriterRecord drive(const std::string& name, int cdR, int cdRw = 0, int dvdPlusRw = 0) {
  WriterRecord record;
  record.name = name;
  record.speeds[static_cast<size_t>(DriveMedium::kCd)] = 16;
  record.speeds[static_cast<size_t>(DriveMedium::kCdR)] = cdR;
  record.speeds[static_cast<size_t>(DriveMedium::kCdRw)] = cdRw;
  record.speeds[static_cast<size_t>(DriveMedium::kDvdPlusRw)] = dvdPlusRw;
  return record;
}

// The first pass exchanges slow and rom, the second slow and fast (8 < 40). The drive "rw-only"
// counts as a writer through its CD-RW speed, so it may not join rom in front, and its CD-R speed
// of 0 puts it last.
TEST(WriterRulesTest, ReadersComeFirstThenTheFasterCdRWriter) {
  std::vector<WriterRecord> writers = {drive("slow", 8, 4), drive("rom", 0), drive("fast", 40, 4),
                                       drive("rw-only", 0, 4)};
  orderWriters(writers);
  std::vector<std::string> names;
  for (const WriterRecord& w : writers) names.push_back(w.name);
  EXPECT_EQ(names, (std::vector<std::string>{"rom", "fast", "slow", "rw-only"}));
}

// The second drive starts with the last medium of the list, so no separator may precede it; the
// third only reads and gets the dash.
TEST(WriterRulesTest, MediaTextListsWrittenMediaInTheirOrder) {
  EXPECT_EQ(mediaText(drive("a", 8, 4)), "CD-R, CD-RW");
  EXPECT_EQ(mediaText(drive("b", 0, 0, 2)), "DVD+RW");
  EXPECT_EQ(mediaText(drive("c", 0)), "-");
}

// The hint is inserted unchanged, including the blank between two boot words.
TEST(WriterRulesTest, InstallationHelp) {
  EXPECT_EQ(installationHelp(""),
            "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!");
  EXPECT_EQ(installationHelp("hdc=ide-scsi hdd=ide-scsi"),
            "Add \"hdc=ide-scsi hdd=ide-scsi\" to your kernel boot parameters!");
}

}  // namespace
}  // namespace tav
