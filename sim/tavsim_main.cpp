// tavsim: the control command of the simulated machine (see usage below).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "sim/control.h"

namespace {

using namespace tav::sim;
using tav::Exception;

const char kUsage[] =
    "usage: tavsim [--dir=DIR] COMMAND ARGUMENTS\n"
    "  create [--speedup=N] [KIND...]   new machine; kinds cd, dvd, rom (default: cd dvd)\n"
    "  list                             the drives\n"
    "  show DRIVE                       a drive, its tray and its medium\n"
    "  insert DRIVE TYPE [--capacity=BLOCKS] [--image=FILE] [--appendable]\n"
    "                                   put a medium in and close the tray; TYPE is CD-ROM,\n"
    "                                   CD-R, CD-RW, DVD-R, DVD-RW, DVD+R or DVD+RW\n"
    "  remove DRIVE                     open the tray and take the medium out\n"
    "  open DRIVE | close DRIVE         the tray\n"
    "  extract DRIVE FILE [--session=N] [--track=N]\n"
    "                                   copy what is written (or one session or track) to\n"
    "                                   FILE; audio tracks become a WAV file\n"
    "  fault DRIVE FAULT...             arm faults for the next tool runs on the drive:\n"
    "                                   no-medium, becoming-ready[=SECONDS], opc,\n"
    "                                   write-error[=BLOCK], open, hang[=SECONDS], may-not-fit,\n"
    "                                   corrupt[=BLOCK] (a byte of the written session changed),\n"
    "                                   slow-read[=MS] (the verifier reads MS per MB)\n"
    "  reset DRIVE                      disarm the faults, free a drive left busy\n"
    "  speedup N                        simulated time runs N times faster\n"
    "DRIVE is the drive's number, its address (0,1,0) or its raw device.\n"
    "The machine is in $TAVSIM_DIR (default /var/TAVserver/sim).\n";

// Filled by main. words[0] is the command itself, so a command's operands start at words[1];
// options may stand anywhere on the line and are kept in the order given.
struct Arguments {
  std::string dir;
  std::vector<std::string> words;                 // positional
  std::vector<std::pair<std::string, std::string>> options;  // --name=value

  // The first option of that name wins: --track=1 --track=2 gives 1. An option written without a
  // value returns the empty string, not the fallback, so a bare --capacity makes number() throw.
  std::string option(const std::string& name, const std::string& fallback = "") const {
    for (auto& [n, v] : options) {
      if (n == name) return v;
    }
    return fallback;
  }
  bool flag(const std::string& name) const {
    for (auto& o : options) {
      if (o.first == name) return true;
    }
    return false;
  }
};

// strtol stops at the first character it cannot use, so the text must end there: 12x is refused,
// and so is -1, while 0 passes. Empty text would otherwise pass as 0, as end is then left on the
// terminating null.
long number(const std::string& text, const char* what) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0) throw Exception::format("bad %s: %s", what, text.c_str());
  return value;
}

// words[0] is the word create, so the kinds begin one further on: "create rom" gives the one kind
// rom, a bare create gives cd and dvd.
void create(const Arguments& a) {
  std::vector<std::string> kinds(a.words.begin() + 1, a.words.end());
  if (kinds.empty()) kinds = {"cd", "dvd"};
  Machine m = createMachine(a.dir, kinds, static_cast<int>(number(a.option("speedup", "1"), "speed-up")));
  for (const DriveConfig& d : m.drives()) std::printf("%s", describeDrive(m, d).c_str());
}

void list(const Arguments& a) {
  Machine m(a.dir);
  for (const DriveConfig& d : m.drives()) {
    std::printf("%d %s %s '%s' '%s' '%s'\n", d.index, d.address().c_str(), d.rawDevice.c_str(), d.vendor.c_str(),
                d.model.c_str(), d.revision.c_str());
  }
}

void show(const Arguments& a) {
  Machine m(a.dir);
  std::printf("%s", describeDrive(m, findDrive(m, a.words[1])).c_str());
}

void insert(const Arguments& a) {
  Machine m(a.dir);
  auto type = parseMediumType(a.words[2]);
  if (!type || *type == MediumType::None) throw Exception::format("unknown medium %s", a.words[2].c_str());
  InsertOptions o;
  o.capacity = number(a.option("capacity", "0"), "capacity");
  o.image = a.option("image");
  o.appendable = a.flag("appendable");
  insertMedium(m, findDrive(m, a.words[1]), *type, o);
}

void remove(const Arguments& a) {
  Machine m(a.dir);
  removeMedium(m, findDrive(m, a.words[1]));
}

void openTray(const Arguments& a) {
  Machine m(a.dir);
  setTray(m, findDrive(m, a.words[1]), true);
}

void closeTray(const Arguments& a) {
  Machine m(a.dir);
  setTray(m, findDrive(m, a.words[1]), false);
}

void extract(const Arguments& a) {
  Machine m(a.dir);
  int session = static_cast<int>(number(a.option("session", "0"), "session"));
  int track = static_cast<int>(number(a.option("track", "0"), "track"));
  long blocks = extractData(m, findDrive(m, a.words[1]), a.words[2], session, track);
  std::printf("%ld blocks written to %s\n", blocks, a.words[2].c_str());
}

void fault(const Arguments& a) {
  Machine m(a.dir);
  DriveConfig d = findDrive(m, a.words[1]);
  for (size_t i = 2; i < a.words.size(); ++i) armFault(m, d, parseFault(a.words[i]));
}

void reset(const Arguments& a) {
  Machine m(a.dir);
  resetDrive(m, findDrive(m, a.words[1]));
}

void speedup(const Arguments& a) {
  Machine m(a.dir);
  m.setSpeedup(static_cast<int>(number(a.words[1], "speed-up")));
}

// The word limits let the run functions index words without checking: extract reads words[2], so
// its entry must demand at least 3 words. A function that comes to read a further required operand
// needs a higher minWords.
struct Command {
  const char* name;
  size_t minWords;  // including the command
  size_t maxWords;
  void (*run)(const Arguments&);
};

// The maximum counts the command too: create takes up to 9 kinds, fault a drive and 1 to 18
// faults.
const Command kCommands[] = {
    {"create", 1, 10, create}, {"list", 1, 1, list},         {"show", 2, 2, show},   {"insert", 3, 3, insert},
    {"remove", 2, 2, remove},  {"open", 2, 2, openTray},     {"close", 2, 2, closeTray},
    {"extract", 3, 3, extract}, {"fault", 3, 20, fault},     {"reset", 2, 2, reset}, {"speedup", 2, 2, speedup},
};

}  // namespace

// Splits the line into Arguments, then runs the table entry named by the first word. The exit
// status is 0 for success or help, 1 when a command throws a handled exception, 2 when the command
// is missing, unknown or has the wrong number of words.
int main(int argc, char** argv) {
  Arguments a;
  a.dir = Machine::defaultDir();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Tested before the general option case, which would otherwise record it as an option and
    // leave the default directory in place. The last --dir wins.
    if (arg.compare(0, 6, "--dir=") == 0) {
      a.dir = arg.substr(6);
    } else if (arg.compare(0, 2, "--") == 0) {
      // Cut at the first equals sign: in --capacity=100 it is at index 10, so the name is the 8
      // characters from index 2 and the value is 100. Without one the name runs to the end and the
      // value is empty.
      size_t eq = arg.find('=');
      a.options.emplace_back(arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2),
                             eq == std::string::npos ? "" : arg.substr(eq + 1));
    } else {
      a.words.push_back(arg);
    }
  }
  if (a.words.empty() || a.words[0] == "help") {
    std::fputs(kUsage, a.words.empty() ? stderr : stdout);
    return a.words.empty() ? 2 : 0;
  }
  for (const Command& c : kCommands) {
    if (a.words[0] != c.name) continue;
    if (a.words.size() < c.minWords || a.words.size() > c.maxWords) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    try {
      c.run(a);
      return 0;
    } catch (const Exception& e) {
      std::fprintf(stderr, "tavsim: %s\n", e.message().c_str());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tavsim: %s\n", e.what());
      return 1;
    }
  }
  // Reached only when no entry had the name, since a matching one leaves main from inside the
  // loop.
  std::fprintf(stderr, "tavsim: unknown command %s\n%s", a.words[0].c_str(), kUsage);
  return 2;
}
