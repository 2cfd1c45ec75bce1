// dvd+rw-mediainfo-dummy: the dvd+rw-mediainfo of simulation mode. It
// reports the DVD in a simulated drive as dvd+rw-mediainfo 7.1 does: the
// report on stdout (" Mounted Media:" with one leading blank), errors on
// stderr, 251 without a medium and 252 for a CD.
#include <cerrno>
#include <string>

#include "sim/standin.h"

namespace {

using namespace tav::sim;

// The exit codes for a missing or wrong medium are 128 plus the Linux errno: ENOMEDIUM is 123 and
// gives 251, EMEDIUMTYPE is 124 and gives 252.
constexpr int kNoMedium = 251;     // ENOMEDIUM
constexpr int kNotADvd = 252;      // EMEDIUMTYPE
constexpr int kUsage = 150;

const char* profileText(const Medium& m) {
  switch (m.type) {
    case MediumType::DvdR: return "11h, DVD-R Sequential";
    // DVD-RW is the one type with two profiles; the formatted flag, which the format tool sets or
    // clears, decides between them.
    case MediumType::DvdRw: return m.formatted ? "13h, DVD-RW Restricted Overwrite" : "14h, DVD-RW Sequential";
    case MediumType::DvdPlusR: return "1Bh, DVD+R";
    case MediumType::DvdPlusRw: return "1Ah, DVD+RW";
    default: return "unknown";
  }
}

// A blank DVD+RW (and a formatted DVD-RW) reads as one invisible track; the
// once-writable media say "blank".
const char* trackState(const Medium& m) {
  bool overwritable = m.type == MediumType::DvdPlusRw || (m.type == MediumType::DvdRw && m.formatted);
  // Blank is tested first because the remaining two answers describe a disc that holds data.
  if (m.status == DiscStatus::Blank) return overwritable ? "invisible incremental" : "blank";
  return m.status == DiscStatus::Closed ? "complete" : "partial incremental";
}

void report(const DriveConfig& drive, const Medium& m) {
  const char* status = m.status == DiscStatus::Blank ? "blank" : m.status == DiscStatus::Closed ? "complete" : "appendable";
  // The end of the recorded area serves twice: as the capacity that can be read and as the amount
  // taken off the free blocks. With 5000 blocks recorded, READ CAPACITY shows 5000*2048=10240000.
  long used = m.recordedEnd();
  // Width and precision together pad or cut the names to the fixed INQUIRY sizes of 8, 16 and 4
  // characters, so the brackets stay aligned.
  say(stdout, "INQUIRY:                [%-8.8s][%-16.16s][%-4.4s]\n", drive.vendor.c_str(), drive.model.c_str(),
      drive.revision.c_str());
  // The arguments must keep the order of the placeholders. A blank disc still reports one session
  // and one track, hence the max() calls. Byte counts are widened to long long because a DVD holds
  // more than 32 bits can count.
  say(stdout,
      "GET [CURRENT] CONFIGURATION:\n"
      " Mounted Media:         %s\n"
      " Media ID:              TAVSIM/001\n"
      " Current Write Speed:   4.0x1385=5540KB/s\n"
      " Write Speed #0:        4.0x1385=5540KB/s\n"
      "READ DVD STRUCTURE[#0h]:\n"
      " Media Book Type:       00h, DVD-ROM book [revision 0]\n"
      " Legacy lead-out at:    %ld*2KB=%lld\n"
      "READ DISC INFORMATION:\n"
      " Disc status:           %s\n"
      " Number of Sessions:    %d\n"
      " State of Last Session: %s\n"
      " \"Next\" Track:          %d\n"
      " Number of Tracks:      %d\n"
      "READ TRACK INFORMATION[#1]:\n"
      " Track State:           %s\n"
      " Track Start Address:   0*2KB\n"
      " Free Blocks:           %ld*2KB\n"
      " Track Size:            %ld*2KB\n"
      "READ CAPACITY:          %ld*2048=%lld\n",
      profileText(m), m.capacity, static_cast<long long>(m.capacity) * 2048, status, std::max(m.sessionCount(), 1),
      m.status == DiscStatus::Blank ? "empty" : "complete", m.lastTrackNumber() + 1, std::max(m.lastTrackNumber(), 1),
      trackState(m), m.capacity - used, m.capacity, used, static_cast<long long>(used) * 2048);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    say(stderr, "usage: %s /dev/dvd\n", argv[0]);
    return kUsage;
  }
  StandIn standIn;
  std::optional<DriveConfig> drive = standIn.openDrive(argv[1]);
  if (!drive) {
    say(stderr, "%s: unable to open: No such file or directory\n", argv[1]);
    // The same scheme as the constants above: ENOENT is 2, so the exit code is 130.
    return 128 + ENOENT;
  }
  // The state is a copy, so the report describes one moment even if another run changes the drive
  // meanwhile.
  DriveState state = standIn.readyState(*drive);
  if (!state.medium.present()) {
    say(stderr, ":-( no media mounted, exiting...\n");
    return kNoMedium;
  }
  // CDs have to be turned away before report(), as profileText() knows DVD types alone and would
  // call a CD "unknown".
  if (state.medium.info().cd) {
    say(stderr, ":-( non-DVD media mounted, exiting...\n");
    return kNotADvd;
  }
  report(*drive, state.medium);
  return 0;
}
