/*
 * Plays growisofs against a simulated DVD drive. runGrowisofs parses the command line and hands
 * the options to a Run, whose execute() makes the checks in a fixed order, works out where the
 * session starts and how big it is, claims the drive and calls write(). The data comes from a
 * mkisofs child, an image file, another simulated drive or /dev/zero, and goes into the medium's
 * image file at the pace of the chosen speed. Only a complete write reaches record(), which
 * changes the stored medium. Rewritable media are written again from block 0 or grown in place,
 * the others are appended to.
 */
#include "sim/growisofs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "foundation/exception.h"
#include "sim/child.h"
#include "sim/standin.h"

namespace tav::sim {

namespace {

// growisofs counts DVD speed in units of 1352 KB/s; a drive's 1x is 1385 kB/s.
constexpr double kDvdUnitBytes = 1352.0 * 1024;
// Shown in growisofs units, 1x is 1385000 / 1384448, which prints as 1.0.
constexpr double kDvdOneXBytes = 1385000.0;
// Counted in simulated seconds, so the number of progress lines does not depend on how fast the
// simulation runs.
constexpr double kProgressInterval = 3.3;
// 2097152 blocks of 2048 bytes are 4 GB.
constexpr long kFourGigBlocks = 0x200000;
constexpr long kDefaultWriteErrorBlock = 512;  // 1 MB into the track
// 16 blocks, the same 32 KB unit in which the "Executing" line counts its seek.
constexpr size_t kChunk = 32 * 1024;

// mkisofs options that take a value, so that the pathspecs can be told apart.
const std::set<std::string> kValueOptions = {
    "-o", "-output", "-V", "-volid", "-p", "-preparer", "-P", "-publisher", "-A", "-appid", "-b",
    "-eltorito-boot", "-c", "-eltorito-catalog", "-boot-load-size", "-C", "-cdrecord-params", "-M",
    "-prev-session", "-x", "-exclude", "-m", "-input-charset", "-output-charset", "-sysid", "-volset",
    "-abstract", "-biblio", "-copyright", "-path-list", "-sort", "-G", "-graft-points-file"};

const char kBanner[] = "* growisofs by <appro@fy.chalmers.se>, version 7.1,\n";

// The exit status of a run refused before it writes: 128 plus the errno, so ENOMEDIUM (123) gives
// 251.
int fatalStart(int error) { return 128 + error; }

std::string mkisofsProgram() {
  const char* env = std::getenv("MKISOFS");
  return env != nullptr && *env != '\0' ? env : "genisoimage";
}

// Shows the last line of what mkisofs prints about itself. If the program cannot be run, the
// banner still appears and that part stays empty.
void printVersion() {
  int status = 0;
  std::string out;
  try {
    out = captureOutput({mkisofsProgram(), "-version"}, status);
  } catch (const Exception&) {
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  std::string last = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  say(stdout, "%s  front-ending to %s: %s\n", kBanner, "genisoimage", last.c_str());
}

// Where the trailing pathspecs begin in mkisofs's arguments.
size_t pathspecStart(const std::vector<std::string>& args) {
  // Walks back from the end until it meets an option or an option's value. In {genisoimage, -R,
  // -volid, ONE, .} it steps over "." and stops at ONE, because -volid takes a value, and so
  // returns 4.
  size_t start = args.size();
  while (start > 0) {
    const std::string& a = args[start - 1];
    bool option = !a.empty() && a[0] == '-';
    bool value = start >= 2 && kValueOptions.count(args[start - 2]) != 0;
    if (option || value) break;
    --start;
  }
  return start;
}

// Minutes and seconds, cut to whole seconds: 125.9 gives "2:05". Negative times count as 0.
std::string megabytesTime(double seconds) {
  long s = std::max(0L, static_cast<long>(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// Reads a whole block of output (pipes deliver less at a time), or what is
// left at the end.
ssize_t readFull(Child* child, int fd, char* buffer, size_t size) {
  // A count below `size` means that the input has ended or failed. An interrupted read is tried
  // again; otherwise a signal would look like the end of the data.
  size_t done = 0;
  while (done < size) {
    ssize_t n = child != nullptr ? child->read(buffer + done, size - done) : ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// One run, from the options to the exit status. state_ is a snapshot taken in execute(); record()
// changes the stored state and not this copy, so overwritable() gives the same answer until the
// run ends.
class Run {
 public:
  Run(GrowisofsOptions o) : o_(std::move(o)) {}
  int execute();

 private:
  int refuse(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool overwritable() const;
  bool zeroSource() const { return o_.source == "/dev/zero"; }
  int openMaster();
  const std::string& sourcePath() const { return masterImage_.empty() ? o_.source : masterImage_; }
  std::string executingLine() const;
  long imageBlocks();
  int write(long blocks);
  void finish();
  void record(long blocks);

  GrowisofsOptions o_;
  StandIn standIn_;
  DriveConfig drive_;
  DriveState state_;
  // The program followed by its arguments. It is completed with -C and -M when merging, and then
  // serves for the size measurement, the "Executing" line and the real run.
  std::vector<std::string> mkisofs_;
  long seekBlock_ = 0;   // where this run writes (a multiple of 16)
  long sessionStart_ = 0;  // start of the last session (sequential media)
  double speed_ = 1;
  // The medium's image, opened for reading when merging and passed to mkisofs as /dev/fd/N; -1
  // otherwise.
  int previousFd_ = -1;
  std::string masterImage_;  // a simulated master drive's medium, read for the source
  long masterBlocks_ = -1;   // what is recorded on it
};

// Prints the message and hands the code back, so that a check can refuse and return in one
// statement.
int Run::refuse(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  return code;
}

// A DVD+RW counts even before its first use, because write() formats it on the way. A DVD-RW
// counts only once formatted; until then it is appended to like a write-once disc.
bool Run::overwritable() const {
  const Medium& m = state_.medium;
  return m.type == MediumType::DvdPlusRw || (m.type == MediumType::DvdRw && m.formatted);
}

std::string Run::executingLine() const {
  std::string line = "Executing '";
  if (o_.source.empty()) {
    for (const std::string& a : mkisofs_) line += a + " ";
    line += "| builtin_dd of=" + o_.device;
  } else {
    line += "builtin_dd if=" + o_.source + " of=" + o_.device;
  }
  return line + " obs=32k seek=" + std::to_string(seekBlock_ / 16) + "'";
}

// A source that names a simulated drive's raw device is that drive's
// medium, what is recorded on it. growisofs opens its source before the
// recorder: a drive without a written medium, or with its tray open, fails
// as open64 of an empty drive does.
int Run::openMaster() {
  // 0 means "go on", also when the source is no simulated drive at all; it is then opened later
  // under its own name.
  if (o_.source.compare(0, 5, "/dev/") != 0 || zeroSource() || standIn_.machine() == nullptr) return 0;
  std::optional<DriveConfig> master = standIn_.machine()->find(o_.source);
  std::optional<DriveConfig> writer = standIn_.machine()->find(o_.device);
  if (!master || (writer && writer->index == master->index)) return 0;
  DriveStore store = standIn_.store(*master);
  DriveState state = store.read();
  if (!state.medium.present() || state.medium.tracks.empty() || state.trayOpen) {
    return refuse(fatalStart(ENOMEDIUM), ":-( unable to open64(\"%s\",O_RDONLY): %s\n", o_.source.c_str(),
                  std::strerror(ENOMEDIUM));
  }
  // From here sourcePath() reads the drive's image, while o_.source keeps the device name for the
  // messages.
  masterImage_ = store.imagePath();
  masterBlocks_ = state.medium.recordedEnd();
  return 0;
}

// The size of what will be written in blocks of 2048 bytes, or -1 when it cannot be found out.
// /dev/zero has no size, so it fills the disc from the seek position on.
long Run::imageBlocks() {
  if (zeroSource()) return state_.medium.capacity - seekBlock_;
  if (masterBlocks_ >= 0) return masterBlocks_;
  if (!o_.source.empty()) {
    struct stat st;
    if (::stat(o_.source.c_str(), &st) != 0) return -1;
    // Rounds up: 2049 bytes take 2 blocks.
    return static_cast<long>((st.st_size + 2047) / 2048);
  }
  std::vector<std::string> measure = mkisofs_;
  // The same command that will run later, asked only for its size; the options go right behind the
  // program name. The previous session's descriptor has to stay open for this child too, as its -M
  // argument names it.
  measure.insert(measure.begin() + 1, {"-print-size", "-quiet"});
  int status = 0;
  std::vector<int> keep;
  if (previousFd_ >= 0) keep.push_back(previousFd_);
  std::string out = captureOutput(measure, status, keep);
  return status == 0 ? std::atol(out.c_str()) : -1;
}

// The order of the checks decides which message a run with several problems gives. The source
// comes first, then the drive, the medium and the room on it. The drive is claimed only after all
// of them, so a refusal or a dry run leaves no claim behind.
int Run::execute() {
  if (int code = openMaster(); code != 0) return code;
  std::optional<DriveConfig> drive = standIn_.openDrive(o_.device);
  if (!drive) {
    if (!o_.source.empty()) {
      return refuse(fatalStart(ENOENT), ":-( \"%s=%s\": unexpected errno:No such file or directory\n",
                    o_.device.c_str(), o_.source.c_str());
    }
    return refuse(fatalStart(ENOENT), ":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n",
                  o_.device.c_str());
  }
  drive_ = *drive;
  state_ = standIn_.readyState(drive_);
  const Medium& m = state_.medium;
  // A pid left by a run that no longer exists does not block the drive.
  if (state_.busyPid != 0 && state_.busyPid != ::getpid() && processAlive(state_.busyPid)) {
    return refuse(fatalStart(EBUSY), ":-( unable to open64(\"%s\",O_RDONLY): Device or resource busy\n",
                  o_.device.c_str());
  }
  if (!m.present()) return refuse(fatalStart(ENOMEDIUM), ":-( no media mounted, exiting...\n");
  if (m.info().cd || !drive_.writes(m.type)) {
    return refuse(fatalStart(EMEDIUMTYPE), ":-( %s: media is not recognized as recordable DVD: %X\n",
                  o_.device.c_str(), m.info().profile);
  }
  std::string image = standIn_.store(drive_).imagePath();
  mkisofs_ = {mkisofsProgram()};
  mkisofs_.insert(mkisofs_.end(), o_.mkisofsArgs.begin(), o_.mkisofsArgs.end());
  // A closed disc takes neither -Z nor -M, unless it can be overwritten.
  if (!overwritable() && m.status == DiscStatus::Closed) return refuse(fatalStart(EMEDIUMTYPE), ":-( media is not appendable\n");
  if (o_.merge) {
    sessionStart_ = overwritable() ? 0 : m.sessionStart(m.sessionCount());
    // An ISO 9660 volume descriptor lies 16 blocks into its session. A size of 0 means there is no
    // file system to grow.
    long previous = m.tracks.empty() ? 0 : isoVolumeSize(image, sessionStart_ + 16);
    if (previous == 0) {
      return refuse(fatalStart(EINVAL),
                    ":-( unable to pread64(2) primary volume descriptor: Input/output error\n"
                    "    you most likely want to use -Z option.\n");
    }
    // The two numbers for -C: where the previous session's descriptors are, and where the new
    // session begins.
    long a = overwritable() ? 16 : sessionStart_ + 16;
    // Rounds up to the next multiple of 16, so 6040 becomes 6048. A rewritable disc continues
    // after its file system, a sequential one after the last recorded block.
    seekBlock_ = overwritable() ? (sessionStart_ + previous + 15) / 16 * 16 : (m.recordedEnd() + 15) / 16 * 16;
    if (seekBlock_ >= kFourGigBlocks) return refuse(fatalStart(ENOSPC), ":-( next session would cross 4GB boundary, aborting...\n");
    previousFd_ = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // The options go in before the pathspecs, as in "genisoimage -R -J -C 16,6048 -M /dev/fd/5 .".
    size_t at = pathspecStart(mkisofs_);
    mkisofs_.insert(mkisofs_.begin() + static_cast<long>(at),
                    {"-C", std::to_string(a) + "," + std::to_string(seekBlock_), "-M",
                     "/dev/fd/" + std::to_string(previousFd_)});
  } else {
    // On a sequential disc even -Z starts after what is recorded; on a blank one that is 0.
    seekBlock_ = overwritable() ? 0 : (m.recordedEnd() + 15) / 16 * 16;
    // A bare force option or its "tty" word skips this check, and so does writing zeros. The
    // "Executing" line is still printed ahead of the refusal.
    if (!o_.noTtyCheck && !zeroSource() && !m.tracks.empty() && isoVolumeSize(image, m.sessionStart(1) + 16) > 0) {
      say(stdout, "%s\n", executingLine().c_str());
      return refuse(fatalStart(EBUSY), "FATAL: %s already carries isofs!\n", o_.device.c_str());
    }
  }
  long blocks = imageBlocks();
  if (blocks < 0) return refuse(1, ":-( %s has failed: %d\n", mkisofsProgram().c_str(), 1);
  long free = m.capacity - seekBlock_;
  if (standIn_.takeFault(drive_, FaultKind::MayNotFit)) free = std::min(free, 300L);
  if (blocks > free && !o_.overburn && !zeroSource()) {
    return refuse(fatalStart(ENOSPC), ":-( %s: %ld blocks are free, %ld to be written!\n", o_.device.c_str(), free,
                  blocks);
  }
  // Zeros are cut to the room there is, where other data that does not fit is refused.
  if (zeroSource()) blocks = std::min(blocks, free);
  say(stdout, "%s\n", executingLine().c_str());
  if (o_.dryRun) return 0;
  if (!standIn_.claim(drive_)) {
    return refuse(fatalStart(EBUSY), ":-( unable to open64(\"%s\",O_RDONLY): Device or resource busy\n",
                  o_.device.c_str());
  }
  // write() returns its failures as codes, so the release below follows them as well.
  int code = write(blocks);
  standIn_.release(drive_);
  return code;
}

int Run::write(long blocks) {
  const Medium& m = state_.medium;
  if (m.type == MediumType::DvdPlusRw && !m.formatted) {
    say(stderr, "%s: pre-formatting blank DVD+RW...\n", o_.device.c_str());
    standIn_.pacer().simulated(3);
  }
  // Happens before the image is opened, so a failed calibration leaves the medium's contents
  // alone.
  if (standIn_.takeFault(drive_, FaultKind::PowerCalibration)) {
    return refuse(EIO, ":-[ PERFORM OPC failed with SK=3h/POWER CALIBRATION AREA ERROR]: Input/output error\n");
  }
  int top = drive_.writeSpeeds.at(m.type);
  // A requested speed above the drive's best is lowered to it; 0 or less means the best.
  speed_ = o_.speed > 0 ? std::min(o_.speed, top) : top;
  say(stderr, "%s: \"Current Write Speed\" is %.1fx1352KBps.\n", o_.device.c_str(), speed_ * kDvdOneXBytes / kDvdUnitBytes);
  if (auto hang = standIn_.takeFault(drive_, FaultKind::Hang)) standIn_.pacer().wait(hang->argument > 0 ? hang->argument : 60);
  // Taken here but raised in the loop, so it is used up even when the data ends before the block
  // it names.
  std::optional<Fault> writeError = standIn_.takeFault(drive_, FaultKind::WriteError);

  std::unique_ptr<Child> mkisofs;
  int in = -1;
  if (o_.source.empty()) {
    std::vector<int> keep;
    if (previousFd_ >= 0) keep.push_back(previousFd_);
    mkisofs = std::make_unique<Child>(mkisofs_, keep);
  } else if (!zeroSource()) {
    in = ::open(sourcePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return refuse(fatalStart(errno), ":-( unable to open64(\"%s\",O_RDONLY): %s\n", o_.source.c_str(), std::strerror(errno));
  }
  std::string image = standIn_.store(drive_).imagePath();
  // Opened without O_TRUNC: earlier sessions live in the same file, and when merging mkisofs reads
  // them while this run writes.
  int out = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) return refuse(EIO, ":-( unable to open image %s: %s\n", image.c_str(), std::strerror(errno));

  long long total = static_cast<long long>(blocks) * 2048;
  double rate = speed_ * kDvdOneXBytes;  // bytes per simulated second
  long long written = 0;
  double sinceReport = 0;
  bool first = true;
  std::vector<char> chunk(kChunk);
  // Zeroes the whole range at once; the loop then only counts the bytes and lets the simulated
  // time pass.
  if (zeroSource()) zeroRange(image, seekBlock_, blocks);
  for (;;) {
    ssize_t n;
    if (zeroSource()) n = static_cast<ssize_t>(std::min<long long>(kChunk, total - written));
    else n = readFull(mkisofs.get(), in, chunk.data(), kChunk);
    // A master's image file may hold more than its recorded blocks.
    if (in >= 0) n = static_cast<ssize_t>(std::min<long long>(n, total - written));
    if (n <= 0) break;
    // Strikes before the chunk that would cross the limit is stored. With the default 512 and 16
    // blocks a chunk, the first 512 blocks are written and the error names the block after them.
    // record() is not reached, so the medium's track list stays as it was.
    if (writeError && (written + n) / 2048 > (writeError->argument > 0 ? writeError->argument : kDefaultWriteErrorBlock)) {
      ::close(out);
      return refuse(EIO, ":-[ WRITE@LBA=%llxh failed with SK=3h/WRITE ERROR]: Input/output error\n",
                    static_cast<unsigned long long>(seekBlock_ + written / 2048));
    }
    if (!zeroSource()) {
      (void)::pwrite(out, chunk.data(), static_cast<size_t>(n), static_cast<off_t>(seekBlock_) * 2048 + written);
    }
    written += n;
    double seconds = static_cast<double>(n) / rate;
    standIn_.pacer().simulated(seconds);
    sinceReport += seconds;
    // At 1x a chunk takes about 0.0237 seconds, so a line appears every 140 chunks, or 4480 KB.
    if (sinceReport >= kProgressInterval) {
      sinceReport = 0;
      double percent = total > 0 ? 100.0 * static_cast<double>(written) / static_cast<double>(total) : 0;
      if (first) {
        say(stdout, "%11lld/%lld (%4.1f%%) @0x, remaining ??:?? RBU 100.0%% UBU   0.0%%\n", written, total, percent);
        first = false;
      } else {
        say(stdout, "%11lld/%lld (%4.1f%%) @%.1fx, remaining %s RBU 100.0%% UBU 100.0%%\n", written, total, percent,
            rate / kDvdUnitBytes, megabytesTime(static_cast<double>(total - written) / rate).c_str());
      }
    }
  }
  ::close(out);
  if (in >= 0) ::close(in);
  if (mkisofs) {
    // The end of the pipe does not tell whether mkisofs succeeded. Its status is checked before
    // record(), so a broken image is not entered as a session.
    int status = mkisofs->wait();
    if (status != 0) return refuse(1, ":-( %s has failed: %d\n", mkisofsProgram().c_str(), status);
  }
  say(stdout, "builtin_dd: %lld*2KB out @ average %.1fx1352KBps\n", written / 2048, rate / kDvdUnitBytes);
  record((written + 2047) / 2048);
  finish();
  return 0;
}

// Prints the closing messages and lets their time pass; the medium's state has been settled by
// record(). A formatted DVD-RW matches none of the branches and only has its cache flushed.
void Run::finish() {
  const char* dev = o_.device.c_str();
  Pacer& pacer = standIn_.pacer();
  say(stderr, "%s: flushing cache\n", dev);
  pacer.simulated(1);
  MediumType type = state_.medium.type;
  if (type == MediumType::DvdPlusRw) {
    if (!o_.dvdCompat) say(stderr, "%s: stopping de-icing\n", dev);
    say(stderr, "%s: writing lead-out\n", dev);
    pacer.simulated(10);
  } else if (type == MediumType::DvdPlusR) {
    say(stderr, "%s: closing track\n", dev);
    say(stderr, "%s: %s\n", dev, o_.dvdCompat ? "closing disc" : "closing session");
    pacer.simulated(30);
  } else if (!overwritable()) {
    say(stderr, "%s: updating RMA\n", dev);
    say(stderr, "%s: %s\n", dev, o_.dvdCompat ? "closing disc" : "closing session");
    pacer.simulated(30);
  }
  if (!o_.noTray) {
    say(stderr, "%s: reloading tray\n", dev);
    pacer.simulated(2);
  }
}

void Run::record(long blocks) {
  std::string image = standIn_.store(drive_).imagePath();
  bool over = overwritable();
  if (over && o_.merge) {
    // The new session's volume descriptors replace the old ones at block 16,
    // so the file system at the start of the disc spans both sessions.
    copyWithin(image, seekBlock_ + 16, 16, volumeDescriptorBlocks(image, seekBlock_ + 16));
  }
  standIn_.store(drive_).update([&](DriveState& s) {
    Medium& m = s.medium;
    // Zeroing an erasable disc returns it to blank. A DVD+RW counts as formatted afterwards, while
    // a DVD-RW keeps what it had.
    if (zeroSource() && m.info().erasable) {
      m.tracks.clear();
      m.status = DiscStatus::Blank;
      m.formatted = m.type == MediumType::DvdPlusRw || m.formatted;
      return true;
    }
    if (over) {
      m.formatted = true;
      // A rewritable disc has one track from block 0, however often it grows: 200 blocks written
      // at 6048 make it 6248 long.
      m.tracks = {Track{1, 0, seekBlock_ + blocks, false}};
      m.status = DiscStatus::Appendable;
    } else {
      m.tracks.push_back(Track{m.sessionCount() + 1, seekBlock_, blocks, false});
      // The disc is closed when -dvd-compat asks for it or no room is left; otherwise a later run
      // can append.
      m.status = o_.dvdCompat || seekBlock_ + blocks >= m.capacity ? DiscStatus::Closed : DiscStatus::Appendable;
    }
    return true;
  });
  // A blanked disc needs no image file. The drive is still claimed at this point, as execute()
  // releases it after write().
  if (zeroSource() && state_.medium.info().erasable) ::unlink(image.c_str());
}

}  // namespace

// False means that the program should end now with `exitCode`: 0 after the version, 150 after the
// help or when no device was given. Words it does not know are kept in order for mkisofs.
bool parseGrowisofs(const std::vector<std::string>& args, GrowisofsOptions& o, int& exitCode) {
  bool haveDevice = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-version" || a == "--version") {
      printVersion();
      exitCode = 0;
      return false;
    }
    if (a == "-help" || a == "--help" || a == "-?") {
      say(stdout, "%s- usage: growisofs [-dvd-compat] [-overburn] [-speed=1] \\\n"
                  "         -[ZM] /dev/dvd <genisoimage options>\n"
                  "  for <genisoimage options> see 'genisoimage -help'\n", kBanner);
      exitCode = fatalStart(EINVAL);
      return false;
    }
    if ((a == "-Z" || a == "-M") && i + 1 < args.size()) {
      o.merge = a == "-M";
      std::string target = args[++i];
      // Splits at the first "=": "/dev/scd1=a.iso" gives the device and the source. Without one
      // the whole word is the device, and the empty source means that mkisofs supplies the data.
      size_t eq = target.find('=');
      o.device = target.substr(0, eq);
      if (eq != std::string::npos) o.source = target.substr(eq + 1);
      haveDevice = true;
    } else if (a.compare(0, 19, "-use-the-force-luke") == 0) {
      // The option has 19 characters and "=" is the next, so its words start at 20.
      std::string words = a.size() > 20 ? a.substr(20) : "";
      if (words.empty()) o.noTtyCheck = true;
      o.noTray = o.noTray || words.find("notray") != std::string::npos;
      o.noTtyCheck = o.noTtyCheck || words.find("tty") != std::string::npos;
    } else if (a == "-dry-run") {
      o.dryRun = true;
    } else if (a == "-overburn") {
      o.overburn = true;
    } else if (a == "-dvd-compat") {
      o.dvdCompat = true;
    } else if (a.compare(0, 7, "-speed=") == 0) {
      // Text that is no number gives 0, which write() takes as the drive's best speed.
      o.speed = std::atoi(a.c_str() + 7);
    } else {
      o.mkisofsArgs.push_back(a);
    }
  }
  if (!haveDevice) {
    say(stderr, "growisofs: previous \"session\" device is not specified, do use -M or -Z option\n");
    exitCode = fatalStart(EINVAL);
    return false;
  }
  return true;
}

int runGrowisofs(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  GrowisofsOptions options;
  int code = 0;
  if (!parseGrowisofs(args, options, code)) return code;
  try {
    return Run(options).execute();
  } catch (const Exception& e) {
    say(stderr, ":-( %s\n", e.message().c_str());
    return EIO;
  }
}

}  // namespace tav::sim
