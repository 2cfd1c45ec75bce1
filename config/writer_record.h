// WriterRecord describes one CD/DVD drive as the writer detection found it:
// how cdrecord addresses it, its configuration name, raw device, image file,
// description, the media it writes and its eight speeds. A plain value: the
// Config keeps the table of them (guarded by its state lock) and hands out
// copies, so any thread may keep one.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tav {

// The writer table has room for this many drives.
inline constexpr int kMaxWriterRecords = 20;

// The media of the per-writer speed items, in the order of their fields.
enum class DriveMedium { kCd, kCdR, kCdRw, kDvd, kDvdR, kDvdRw, kDvdPlusR, kDvdPlusRw };
inline constexpr int kDriveMediumCount = 8;

// The item suffixes ("device.<drive>.<medium>"), indexed by DriveMedium.
inline constexpr std::array<std::string_view, kDriveMediumCount> kDriveMediumNames = {
    "CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};

// The media a drive may write, in the order of its media text.
inline constexpr std::array<DriveMedium, 6> kWritableMedia = {DriveMedium::kCdR,   DriveMedium::kCdRw,
                                                              DriveMedium::kDvdR,  DriveMedium::kDvdRw,
                                                              DriveMedium::kDvdPlusR, DriveMedium::kDvdPlusRw};

inline std::string_view driveMediumName(DriveMedium medium) { return kDriveMediumNames[static_cast<size_t>(medium)]; }

struct WriterRecord {
  std::string deviceArgument;  // what follows "dev=" on a cdrecord command line
  std::string name;            // "device." + vendor + model + "-" + k: prefix of its items
  std::string rawDevice;       // device node for direct access
  std::string imageFile;       // spoolDir + "/cdimage<n>.iso"
  std::string description;     // vendor, model and revision as users see them
  std::string media;           // "CD-R, CD-RW", ...; "-" when it writes nothing
  // Reading speeds (CD, DVD) and writing speeds; 0 = none.
  std::array<int, kDriveMediumCount> speeds{};

  int speed(DriveMedium medium) const { return speeds[static_cast<size_t>(medium)]; }
  // True when the drive writes one of the six writable media; otherwise it
  // is a reader.
  bool writes() const {
    for (DriveMedium medium : kWritableMedia) {
      if (speed(medium) > 0) return true;
    }
    return false;
  }
};

}  // namespace tav
