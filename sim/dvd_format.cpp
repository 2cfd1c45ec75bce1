// dvd+rw-format-dummy: the dvd+rw-format of simulation mode. It formats
// (or blanks) the DVD+RW or DVD-RW in a simulated drive and prints what
// dvd+rw-format 7.1 prints: everything on stderr, the progress redrawn with
// backspaces (one line per update with -gui), and always exit code 0.
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "sim/standin.h"

namespace {

using namespace tav::sim;

constexpr double kFormatSeconds = 60;  // a quick format of a 4.7 GB disc
// Simulated seconds between two figures: 3 of 60 make steps of 5%, 20 of them in a run.
constexpr double kPercentInterval = 3;
const char kSpinner[] = "|/-\\";

struct Options {
  bool force = false;
  bool blank = false;
  bool leadOut = false;
  bool gui = false;
  std::string device;
};

void banner() {
  // The answer depends on the locale that main() sets beforehand. The plus-minus sign takes two
  // bytes in UTF-8 and a single byte otherwise.
  const char* codeset = nl_langinfo(CODESET);
  bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  say(stderr, "* BD/DVD%sRW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.\n", utf8 ? "\xC2\xB1" : "\xB1");
}

void usage() {
  say(stderr,
      "- usage: dvd+rw-format [-force[=full]] [-lead-out|-blank[=full]]\n"
      "         [-ssa[=none|default|max|XXXm]] /dev/dvd\n");
}

void alreadyFormatted(const Medium& m) {
  // A block is 2 KB, so 1000 blocks are 2000 KB; the value is widened before it is doubled.
  unsigned long long kb = static_cast<unsigned long long>(m.capacity) * 2;
  say(stderr,
      "- media is already formatted, lead-out is currently at\n"
      "  %llu KB which is %.1f%% of total capacity.\n"
      "- you have the option to re-run dvd+rw-format with:\n"
      "  -lead-out  to elicit lead-out relocation for better\n"
      "             DVD-ROM compatibility, data is not affected;\n"
      "  -force     to enforce new format (not recommended)\n"
      "             and wipe the data.\n",
      kb, 100.0);
}

// The redrawn progress: "* formatting ." then the figure, backspaced over
// and redrawn as it grows, with a spinner turning once a second.
void showProgress(const Options& o, const char* action, Pacer& pacer) {
  if (o.gui) {
    // Prints 20 lines, from 0.0% to 95.0%, each followed by 3 simulated seconds.
    for (double done = 0; done < kFormatSeconds; done += kPercentInterval) {
      say(stderr, "* %s %.1f%%\n", action, 100.0 * done / kFormatSeconds);
      pacer.simulated(kPercentInterval);
    }
    return;
  }
  say(stderr, "* %s .", action);
  // Holds the text now standing at the cursor; its length says how many backspaces the next figure
  // needs.
  std::string shown = ".";
  int turn = 0;
  for (double done = 0; done < kFormatSeconds; done += 1) {
    // At second 0 the figure "0.0%" replaces the dot. At seconds 1 and 2 the spinner overwrites
    // its last character, which keeps the length, and at second 3 four backspaces make room for
    // "5.0%".
    if (static_cast<long>(done) % static_cast<long>(kPercentInterval) == 0) {
      char figure[32];
      std::snprintf(figure, sizeof figure, "%.1f%%", 100.0 * done / kFormatSeconds);
      say(stderr, "%s%s", std::string(shown.size(), '\b').c_str(), figure);
      shown = figure;
    } else {
      say(stderr, "\b%c", kSpinner[turn++ % 4]);
    }
    pacer.simulated(1);
  }
  say(stderr, "%s%.1f%%\n", std::string(shown.size(), '\b').c_str(), 100.0);
}

// Opens the drive, checks the medium, claims the drive, plays the progress and then changes the
// state. The refusals all come before or at the claim, so they return with nothing to release.
void format(const Options& o) {
  StandIn standIn;
  std::optional<DriveConfig> drive = standIn.openDrive(o.device);
  if (!drive) {
    say(stderr, ":-( unable to open(\"%s\"): No such file or directory\n", o.device.c_str());
    return;
  }
  DriveState state = standIn.readyState(*drive);
  // Refers to the local copy of the state, so the later update does not see edits made here; it
  // changes the stored state through its own callback.
  const Medium& m = state.medium;
  if (!m.present()) {
    say(stderr, ":-( no media mounted, exiting...\n");
    return;
  }
  if (m.type != MediumType::DvdPlusRw && m.type != MediumType::DvdRw) {
    say(stderr, ":-( mounted media doesn't appear to be DVD%sRW, DVD-RAM or BD\n", "\xC2\xB1");
    return;
  }
  bool plus = m.type == MediumType::DvdPlusRw;
  // Gigabytes are decimal here: 2300000 blocks of 2048 bytes show as 4.7GB.
  if (plus) say(stderr, "* %.1fGB DVD+RW media detected.\n", m.capacity * 2048.0 / 1e9);
  else say(stderr, "* %.1fGB DVD-RW media in %s mode detected.\n", m.capacity * 2048.0 / 1e9,
           m.formatted ? "Restricted Overwrite" : "Sequential");
  // A formatted disc is left alone unless an option asks for work on it.
  if (m.formatted && !o.force && !o.blank && !o.leadOut) {
    alreadyFormatted(m);
    return;
  }
  if (!standIn.claim(*drive)) {
    say(stderr, ":-( unable to open(\"%s\"): Device or resource busy\n", o.device.c_str());
    return;
  }
  // Taking the fault disarms it, so the next run does not hang. Without an argument the wait is
  // 60.
  if (auto hang = standIn.takeFault(*drive, FaultKind::Hang)) standIn.pacer().wait(hang->argument > 0 ? hang->argument : 60);
  const char* action = o.blank ? "blanking" : (o.leadOut ? "relocating lead-out" : "formatting");
  showProgress(o, action, standIn.pacer());
  // The stored medium changes after the progress has ended; a run killed before that leaves the
  // old tracks recorded.
  standIn.store(*drive).update([&](DriveState& s) {
    // Moving the lead-out keeps the data: returning false leaves the state file unwritten, and the
    // image is kept below as well.
    if (o.leadOut) return false;
    s.medium.tracks.clear();
    s.medium.status = DiscStatus::Blank;
    // A DVD+RW ends up formatted either way. A DVD-RW does so when formatted, which is Restricted
    // Overwrite mode, but blanking returns it to Sequential.
    s.medium.formatted = plus || !o.blank;
    return true;
  });
  if (!o.leadOut) ::unlink(standIn.store(*drive).imagePath().c_str());
  standIn.release(*drive);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to run before banner(), since without it nl_langinfo() would describe the "C" locale.
  setlocale(LC_ALL, "");
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Only the start is compared, so "-force=full" counts as "-force"; the same goes for -blank
    // and -ssa. Of several device names the last one wins.
    if (a.compare(0, 6, "-force") == 0) o.force = true;
    else if (a.compare(0, 6, "-blank") == 0) o.blank = true;
    else if (a == "-lead-out") o.leadOut = true;
    else if (a == "-gui") o.gui = true;
    else if (a.compare(0, 4, "-ssa") == 0) continue;
    else if (!a.empty() && a[0] != '-') o.device = a;
  }
  banner();
  if (o.device.empty()) {
    usage();
    return 0;
  }
  try {
    format(o);
  } catch (const tav::Exception& e) {
    say(stderr, ":-( %s\n", e.message().c_str());
  }
  // dvd+rw-format's parent exits 0 whatever its worker did.
  return 0;
}
