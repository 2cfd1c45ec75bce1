/*
 * Keeps a drive's state as a small text file of "key value" lines and guards it with a separate
 * lock file. DriveStore::read parses the file under a shared lock; update parses it, lets a
 * callback change it and writes it back under one exclusive lock, so changes by several processes
 * cannot overwrite each other. serializeState and parseState must stay in step, since what one
 * writes the other has to accept. Armed faults are part of that state, so using one up lasts only
 * when the changed state is saved.
 */
#include "sim/drive_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/exception.h"
#include "foundation/files.h"

namespace tav::sim {

namespace {

struct FaultName {
  FaultKind kind;
  const char* name;
};

// Used in both directions. A kind without a row would be saved as "?", and parseFault would then
// reject the state file.
const FaultName kFaultNames[] = {
    {FaultKind::NoMedium, "no-medium"},   {FaultKind::BecomingReady, "becoming-ready"},
    {FaultKind::PowerCalibration, "opc"}, {FaultKind::WriteError, "write-error"},
    {FaultKind::OpenFailure, "open"},     {FaultKind::Hang, "hang"},
    {FaultKind::MayNotFit, "may-not-fit"}, {FaultKind::Corrupt, "corrupt"},
    {FaultKind::SlowRead, "slow-read"},
};

// Closes the lock descriptor (and so releases the flock) on every path.
class LockHolder {
 public:
  // Takes over the descriptor. Copies are forbidden because a second close could hit a descriptor
  // that has been reused since.
  explicit LockHolder(int fd) : fd_(fd) {}
  ~LockHolder() { ::close(fd_); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  int fd_;
};

// Stores one line in the state; the stream stands just behind the key. An unknown key is an error,
// not skipped, so a new key has to be added here as well as in serializeState.
void parseLine(DriveState& state, const std::string& key, std::istringstream& in, const std::string& line,
               int number) {
  auto bad = [&]() { return Exception::format("bad state line %d: %s", number, line.c_str()); };
  std::string word;
  if (key == "tray") {
    in >> word;
    if (word != "open" && word != "closed") throw bad();
    state.trayOpen = word == "open";
  } else if (key == "locked") {
    in >> state.locked;
  } else if (key == "medium") {
    in >> word;
    auto type = parseMediumType(word);
    if (!type) throw bad();
    state.medium.type = *type;
  } else if (key == "capacity") {
    in >> state.medium.capacity;
  } else if (key == "status") {
    in >> word;
    auto status = parseDiscStatus(word);
    if (!status) throw bad();
    state.medium.status = *status;
  } else if (key == "formatted") {
    in >> state.medium.formatted;
  } else if (key == "track") {
    Track t;
    in >> t.session >> t.start >> t.size >> word;
    if (word != "data" && word != "audio") throw bad();
    t.audio = word == "audio";
    // Tracks carry no number in the file: their order is their number, so the lines must not be
    // rearranged.
    state.medium.tracks.push_back(t);
  } else if (key == "busy") {
    in >> state.busyPid;
  } else if (key == "readyAt") {
    in >> state.readyAtMillis;
  } else if (key == "fault") {
    in >> word;
    state.faults.push_back(parseFault(word));
  } else {
    throw bad();
  }
  // Catches a missing or malformed value for the branches that do not check their input. Flags
  // must be 0 or 1, since the stream refuses other numbers for a bool.
  if (in.fail()) throw bad();
}

}  // namespace

const char* faultName(FaultKind kind) {
  for (const FaultName& f : kFaultNames) {
    if (f.kind == kind) return f.name;
  }
  return "?";
}

// "becoming-ready=2" gives the kind and argument 2, and a plain "opc" gives argument 0, because
// substr up to npos takes the whole text.
Fault parseFault(const std::string& text) {
  size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  for (const FaultName& f : kFaultNames) {
    if (name != f.name) continue;
    Fault fault{f.kind, 0};
    if (eq != std::string::npos) {
      char* end = nullptr;
      fault.argument = std::strtol(text.c_str() + eq + 1, &end, 10);
      // strtol stops at the first character it cannot use, so "hang=2s" is refused for its "s",
      // and negative numbers are refused too.
      if (*end != '\0' || fault.argument < 0) throw Exception::format("bad fault argument %s", text.c_str());
    }
    return fault;
  }
  throw Exception::format("unknown fault %s", text.c_str());
}

std::string faultText(const Fault& fault) {
  std::string text = faultName(fault.kind);
  // An argument of 0 is left out, and parseFault gives 0 for a fault without one, so the text
  // reads back as the same fault.
  if (fault.argument != 0) text += "=" + std::to_string(fault.argument);
  return text;
}

std::optional<Fault> DriveState::takeFault(FaultKind kind) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->kind == kind) {
      // Copied before the erase, which destroys the element. Inside DriveStore::update the
      // callback must return true, or the fault is still armed for the next run.
      Fault f = *it;
      faults.erase(it);
      return f;
    }
  }
  return std::nullopt;
}

// Looks without using the fault up, unlike takeFault.
bool DriveState::hasFault(FaultKind kind) const {
  for (const Fault& f : faults) {
    if (f.kind == kind) return true;
  }
  return false;
}

bool corruptWrittenBlocks(DriveState& state, const std::string& image, long start, long blocks) {
  std::optional<Fault> fault = state.takeFault(FaultKind::Corrupt);
  if (!fault) return false;
  // The argument counts from the start of this write; without one the middle block is hit. For
  // start 11702 and 300 blocks that is block 150, so byte (11702 + 150) * 2048 + 1024 = 24273920
  // changes.
  long block = fault->argument > 0 ? fault->argument : blocks / 2;
  // A block past the end of the write changes nothing, but the fault is used up all the same and
  // true is returned. A write of 0 blocks ends here too.
  if (block >= blocks) return true;
  int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw Exception::format("Cannot open %s: %s", image.c_str(), std::strerror(errno));
  // A byte in the middle of the block, inverted: never what was written.
  off_t at = static_cast<off_t>(start + block) * 2048 + 1024;
  unsigned char byte = 0;
  bool done = ::pread(fd, &byte, 1, at) == 1;
  byte = static_cast<unsigned char>(~byte);
  done = done && ::pwrite(fd, &byte, 1, at) == 1;
  // Saved at once, because close may change errno before the message is made.
  int error = errno;
  ::close(fd);
  if (!done) throw Exception::format("Cannot change %s: %s", image.c_str(), std::strerror(error));
  return true;
}

std::string serializeState(const DriveState& state) {
  std::ostringstream out;
  out << "tray " << (state.trayOpen ? "open" : "closed") << "\n";
  out << "locked " << (state.locked ? 1 : 0) << "\n";
  out << "medium " << state.medium.info().name << "\n";
  // Without a medium its details are left out, and so are zero values below; parsing starts from a
  // default DriveState, which fills them in.
  if (state.medium.present()) {
    out << "capacity " << state.medium.capacity << "\n";
    out << "status " << discStatusName(state.medium.status) << "\n";
    out << "formatted " << (state.medium.formatted ? 1 : 0) << "\n";
    for (const Track& t : state.medium.tracks) {
      out << "track " << t.session << " " << t.start << " " << t.size << " " << (t.audio ? "audio" : "data") << "\n";
    }
  }
  if (state.busyPid != 0) out << "busy " << state.busyPid << "\n";
  if (state.readyAtMillis != 0) out << "readyAt " << state.readyAtMillis << "\n";
  for (const Fault& f : state.faults) out << "fault " << faultText(f) << "\n";
  return out.str();
}

void readKeyLines(const std::string& text,
                  const std::function<void(const std::string&, std::istringstream&, const std::string&, int)>& each) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank lines and # comments are skipped, so error messages give the line's
    // real place in the file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    each(key, in, line, number);
  }
}

DriveState parseState(const std::string& text) {
  DriveState state;
  readKeyLines(text, [&](const std::string& key, std::istringstream& in, const std::string& line, int number) {
    parseLine(state, key, in, line, number);
  });
  return state;
}

DriveStore::DriveStore(std::string driveDir) : dir_(std::move(driveDir)) {}

std::string DriveStore::statePath() const { return joinPath(dir_, "state"); }
// The lock has a file of its own, so it can be taken before any state has been saved.
std::string DriveStore::lockPath() const { return joinPath(dir_, "lock"); }
std::string DriveStore::imagePath() const { return joinPath(dir_, "medium.img"); }
std::string DriveStore::audioImagePath() const { return joinPath(dir_, "audio.img"); }

// The caller owns the returned descriptor, and closing it releases the lock. flock belongs to the
// opened file, so each call competes with the others even within one process: calling read, update
// or write on the same drive from inside an update callback would wait forever.
int DriveStore::lock(int operation) const {
  int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw Exception::format("Cannot open %s: %s", lockPath().c_str(), std::strerror(errno));
  while (::flock(fd, operation) != 0) {
    // A signal can interrupt the wait, which is then simply repeated; other errors close the
    // descriptor and throw.
    if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      throw Exception::format("Cannot lock %s: %s", lockPath().c_str(), std::strerror(e));
    }
  }
  return fd;
}

DriveState DriveStore::read() const {
  LockHolder holder(lock(LOCK_SH));
  struct stat st;
  // A drive whose state was never saved reads as a default DriveState, not as an error.
  if (::stat(statePath().c_str(), &st) != 0) return DriveState{};
  return parseState(readWholeFile(statePath()));
}

DriveState DriveStore::update(const std::function<bool(DriveState&)>& change) const {
  LockHolder holder(lock(LOCK_EX));
  struct stat st;
  DriveState state;
  if (::stat(statePath().c_str(), &st) == 0) state = parseState(readWholeFile(statePath()));
  // When the callback returns false nothing is written, yet the returned state still contains
  // whatever it changed. An exception from it leaves the file alone and releases the lock.
  if (change(state)) atomicWriteFile(statePath(), serializeState(state), 0666);
  return state;
}

void DriveStore::write(const DriveState& state) const {
  // Goes through update for its lock, so the old file is still parsed first and a malformed one
  // throws here too.
  update([&](DriveState& current) {
    current = state;
    return true;
  });
}

long long wallClockMillis() {
  using namespace std::chrono;
  // Counts from the system clock's epoch, so a time saved by one process can be compared in
  // another.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool processAlive(long pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only tests for the process; EPERM means that it exists but belongs
  // to another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A killed run whose parent died too stays a zombie until init reaps it,
  // which some inits never do: it writes nothing any more.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain ")", so the last one is taken.
  // In "12 (sh) Z 1" the state letter is two characters behind it. If the file cannot be read, the
  // process counts as alive.
  size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() || text[end + 2] != 'Z';
}

}  // namespace tav::sim
