// The line rules of the writer detection: what it reads from the IDE
// listing, the bus scan, the inquiry, the capability and profile reports of
// cdrecord, and from the `devices` item; how drives are named, described,
// ordered and helped into the kernel. Pure functions on texts (the byte
// sources are a tool's output lines or a recorded transcript); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/writer_record.h"

namespace tav {

// One line of the helper's "-listIDEDevices": device node, media, driver.
struct IdeListingEntry {
  std::string device;
  std::string media;
  std::string driver;
};
// The line split at blanks and tabs; missing words stay empty.
IdeListingEntry parseIdeListingLine(std::string_view line);
// An IDE CD/DVD drive on the ide-cd driver: not reachable through SCSI
// emulation.
bool isIdeCdDrive(const IdeListingEntry& entry);
// "hdc=ide-scsi" for /dev/hdc (trailing "/" removed first).
std::string ideScsiWord(std::string_view device);

// The scan listing of the SCSI transport ends at a "devname: " line naming
// "ATA"; what follows belongs to the ATAPI transport.
bool endsScsiListing(std::string_view line);
// A drive line of a bus scan ("CD-ROM" or "WORM" with a "%d,%d,%d" address):
// the device argument, with transport + ":" in front when one is given.
std::optional<std::string> scanbusDeviceArgument(std::string_view line, std::string_view transport);

// Name and description taken from a listing line: from after its first
// apostrophe until three more have passed, every character but the
// apostrophes goes into the description, those above the blank except "="
// into the name (after "device."). Nothing when the line has no apostrophe.
struct DriveLabel {
  std::string name;
  std::string description;
};
std::optional<DriveLabel> driveLabelFromLine(std::string_view line);

// The piece an inquiry line gives ("Vendor_info", "Identification" or the
// old spelling "Identifikation", "Revision"): the text between its first
// two apostrophes without trailing blanks and control characters; empty
// for other lines.
std::string inquiryPiece(std::string_view line);

// What cdrecord's capability report (-prcap) says a drive writes.
struct CapabilityFindings {
  bool cdR = false;
  bool cdRw = false;
  bool dvdR = false;      // DVD-R and DVD-RW
  bool dvdPlus = false;   // DVD+R and DVD+RW: only a model name brings "DVD+" in
};
// Applies one report line; the DVD tests only with DVD support on.
void applyCapabilityLine(std::string_view line, bool dvdSupport, CapabilityFindings& findings);

// The DVD+ profiles of a verbose drive check ("Profile: 0x001B (DVD+R) ",
// "Profile: 0x001A (DVD+RW) "): page 2A, which -prcap prints, has no bit
// for DVD+ media.
struct DvdPlusProfiles {
  bool dvdPlusR = false;
  bool dvdPlusRw = false;
};
void applyProfileLine(std::string_view line, DvdPlusProfiles& profiles);

// One entry of a manual `devices` list: "0,0,0(/dev/scd0)".
struct ManualDevice {
  std::string deviceArgument;
  std::string rawDevice;  // empty when the entry names none
};
// The entries of the list (cut at blanks, tabs, line feeds, carriage
// returns and form feeds; a lone "," between entries is skipped).
std::vector<ManualDevice> parseDeviceList(std::string_view text);

// "CD-R, CD-RW", ... for the media with a writing speed; "-" for none.
std::string mediaText(const WriterRecord& record);

// Readers first, then by CD-R speed, highest first, by the exchange
// procedure the writer numbers have always followed (equal drives keep
// their scan order only as far as that procedure keeps it).
void orderWriters(std::vector<WriterRecord>& writers);

// The help of a failed detection: how to get a writer, or, when IDE drives
// were seen, the kernel parameters that make them reachable.
std::string installationHelp(std::string_view ideHint);

}  // namespace tav
