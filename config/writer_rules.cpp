/*
 * Turns single lines of tool output, and the text of a manual device list, into drive data by
 * plain prefix and substring tests. Nothing is remembered here: the capability and profile rules
 * only switch flags on in the struct passed to them, so a report is fed line by line into one
 * fresh struct per drive. An IDE line becomes an entry, isIdeCdDrive judges it, and ideScsiWord
 * builds words of the form installationHelp prints. Finished records are ordered and described by
 * their writing speeds alone.
 */
#include "config/writer_rules.h"

#include <utility>

#include "process/process_scan.h"
#include "foundation/files.h"

namespace tav {

namespace {

constexpr std::string_view kFieldSeparators = " \t";
constexpr std::string_view kListSeparators = " \t\n\r\f";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The words of `text` between any of `separators`.
std::vector<std::string_view> words(std::string_view text, std::string_view separators) {
  // The words are views into `text` and last no longer than it; both callers copy what they keep
  // into strings. A run of separators gives no empty word.
  std::vector<std::string_view> result;
  size_t position = 0;
  while ((position = text.find_first_not_of(separators, position)) != std::string_view::npos) {
    size_t end = text.find_first_of(separators, position);
    if (end == std::string_view::npos) end = text.size();
    result.push_back(text.substr(position, end - position));
    position = end;
  }
  return result;
}

constexpr std::string_view kInquiryLabels[] = {"Vendor_info", "Identification", "Identifikation", "Revision"};

}  // namespace

IdeListingEntry parseIdeListingLine(std::string_view line) {
  std::vector<std::string_view> fields = words(line, kFieldSeparators);
  IdeListingEntry entry;
  if (fields.size() > 0) entry.device = fields[0];
  if (fields.size() > 1) entry.media = fields[1];
  if (fields.size() > 2) entry.driver = fields[2];
  return entry;
}

bool isIdeCdDrive(const IdeListingEntry& entry) {
  // The prefix test accepts both "ide-cd" and "ide-cdrom" as driver names.
  return entry.media == "cdrom" && startsWith(entry.driver, "ide-cd");
}

std::string ideScsiWord(std::string_view device) {
  // Without the stripping, "/dev/hdd/" would leave an empty last part instead of "hdd". A device
  // without a slash is used whole.
  std::string path = stripTrailingSlashes(device);
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last + "=ide-scsi";
}

bool endsScsiListing(std::string_view line) { return startsWith(line, "devname: ") && contains(line, "ATA"); }

std::optional<std::string> scanbusDeviceArgument(std::string_view line, std::string_view transport) {
  // An address alone is not enough: disks and empty bus positions are listed with one too.
  if (!contains(line, "CD-ROM") && !contains(line, "WORM")) return std::nullopt;
  ScannedValues address = scanLine(line, "%d,%d,%d");
  if (address.count != 3) return std::nullopt;
  std::string argument = transport.empty() ? "" : std::string(transport) + ":";
  argument += std::to_string(address.value[0]) + "," + std::to_string(address.value[1]) + "," +
              std::to_string(address.value[2]);
  return argument;
}

std::optional<DriveLabel> driveLabelFromLine(std::string_view line) {
  size_t first = line.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  DriveLabel label;
  label.name = "device.";
  // In 'V' 'M' 'R' the three apostrophes after the first close V, open M and close M, so R is not
  // read. A line with fewer is read to its end.
  int apostrophes = 0;
  for (size_t i = first + 1; i < line.size() && apostrophes < 3; ++i) {
    char c = line[i];
    if (c == '\'') {
      ++apostrophes;
      continue;
    }
    label.description += c;
    // Where char is signed, bytes above 0x7F are negative; without the cast they would count as
    // control characters and vanish from the name.
    if (static_cast<unsigned char>(c) > ' ' && c != '=') label.name += c;
  }
  return label;
}

std::string inquiryPiece(std::string_view line) {
  bool labelled = false;
  for (std::string_view label : kInquiryLabels) labelled = labelled || startsWith(line, label);
  if (!labelled) return "";
  size_t open = line.find('\'');
  if (open == std::string_view::npos) return "";
  size_t close = line.find('\'', open + 1);
  if (close == std::string_view::npos) return "";
  std::string_view piece = line.substr(open + 1, close - open - 1);
  while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= ' ') piece.remove_suffix(1);
  return std::string(piece);
}

void applyCapabilityLine(std::string_view line, bool dvdSupport, CapabilityFindings& findings) {
  // The blank after "CD-R" matters: without it a "Does write CD-RW" line would also set cdR.
  if (contains(line, "Does write CD-R ")) findings.cdR = true;
  if (contains(line, "Does write CD-RW")) findings.cdRw = true;
  if (!dvdSupport) return;
  // Here the blank keeps "DVD-RAM" lines from counting as DVD-R.
  if (contains(line, "Does write DVD-R ")) findings.dvdR = true;
  if (contains(line, "DVD+")) findings.dvdPlus = true;
}

void applyProfileLine(std::string_view line, DvdPlusProfiles& profiles) {
  constexpr int kDvdPlusRw = 0x1A;
  constexpr int kDvdPlusR = 0x1B;
  ScannedValues profile = scanLine(line, "Profile: %x");
  if (profile.count != 1) return;
  if (profile.value[0] == kDvdPlusR) profiles.dvdPlusR = true;
  if (profile.value[0] == kDvdPlusRw) profiles.dvdPlusRw = true;
}

std::vector<ManualDevice> parseDeviceList(std::string_view text) {
  std::vector<ManualDevice> devices;
  for (std::string_view word : words(text, kListSeparators)) {
    // In "0,0,0(/dev/scd0)" the cut falls at 5, giving "0,0,0"; the text after the bracket up to
    // ")" is the raw device. A ";" before the bracket ends the entry, and its raw device stays
    // empty.
    size_t end = word.find_first_of(" ();");
    if (end == std::string_view::npos) end = word.size();
    ManualDevice device;
    device.deviceArgument = word.substr(0, end);
    // A separating "," stands where a device would; an entry that starts
    // with its raw device names no device to address.
    if (device.deviceArgument == "," || device.deviceArgument.empty()) continue;
    if (end < word.size() && word[end] == '(') {
      std::string_view rest = word.substr(end + 1);
      device.rawDevice = rest.substr(0, rest.find_first_of(" ;)"));
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

std::string mediaText(const WriterRecord& record) {
  std::string text;
  for (DriveMedium medium : kWritableMedia) {
    if (record.speed(medium) <= 0) continue;
    if (!text.empty()) text += ", ";
    text += driveMediumName(medium);
  }
  return text.empty() ? "-" : text;
}

void orderWriters(std::vector<WriterRecord>& writers) {
  // Not a stable sort: with CD-R speeds A 8, B 8, C 40 the first pass exchanges A and C, which
  // gives C, B, A and turns the equal A and B round.
  for (size_t i = 0; i + 1 < writers.size(); ++i) {
    for (size_t j = i + 1; j < writers.size(); ++j) {
      // Asked anew for each j, because an exchange puts another drive at i.
      bool iWrites = writers[i].writes();
      bool jWrites = writers[j].writes();
      bool readerAfterWriter = iWrites && !jWrites;
      bool slowerFirst =
          iWrites == jWrites && writers[i].speed(DriveMedium::kCdR) < writers[j].speed(DriveMedium::kCdR);
      if (readerAfterWriter || slowerFirst) std::swap(writers[i], writers[j]);
    }
  }
}

std::string installationHelp(std::string_view ideHint) {
  if (ideHint.empty()) {
    return "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!";
  }
  return "Add \"" + std::string(ideHint) + "\" to your kernel boot parameters!";
}

}  // namespace tav
