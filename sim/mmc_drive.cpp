/*
 * Answers MMC commands the way a simulated drive would. execute() picks a handler by the first
 * command byte, and handlers that depend on the disc or tray read the stored state afresh, since
 * another process may have changed it. A recording claims the drive, sends its blocks through
 * write10(), ends the track with synchronizeCache() and has closeTrackSession() turn the pending
 * tracks into a session. With a disc-at-once write type, synchronizeCache() records the session
 * itself, using the cue sheet if one was sent. Pending tracks live only in this object, while
 * finished sessions, the busy mark and planted faults live in the store.
 */
#include "sim/mmc_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/exception.h"
#include "sim/tool_wrapper.h"

namespace tav::sim {

namespace {

// Used when a BecomingReady fault carries no positive argument.
constexpr int kDefaultReadySeconds = 5;
constexpr long kClaimWaitMillis = 600 * 1000;
// Counted in blocks from the start of the track, not of the disc.
constexpr long kDefaultWriteErrorBlock = 512;  // 1 MB into the track

// The cast keeps addresses before block 0 negative: 0xFFFFFF6A becomes -150, where a plain
// widening to long would give 4294967146.
int32_t signed32(const Bytes& b, size_t at) { return static_cast<int32_t>(get32(b, at)); }

// Both top bits of byte 3 must be set for the disc to stay appendable; one alone counts as closing
// it.
bool multiSession(const Bytes& page05) { return (page05[3] & 0xC0) == 0xC0; }
// Shares byte 2 with the write type: 0x12 means a test write (0x10) of type 2, disc at once.
bool testWrite(const Bytes& page05) { return (page05[2] & 0x10) != 0; }
int writeType(const Bytes& page05) { return page05[2] & 0x0F; }

}  // namespace

// The store is looked up with the member config_, because the parameter has been moved from by
// then; config_ must therefore stay declared before store_ in the class. The process id serves as
// this run's busy mark.
MmcDrive::MmcDrive(const Machine& machine, DriveConfig config, Pacer& pacer)
    : machine_(machine),
      config_(std::move(config)),
      store_(machine.store(config_)),
      pacer_(pacer),
      pid_(static_cast<long>(::getpid())),
      page05_(defaultWriteParameters()) {}

// Gives the drive back if the run ends without reaching release(), for example between the last
// track and the closing of the session. Exceptions are swallowed because one leaving a destructor
// would end the process.
MmcDrive::~MmcDrive() {
  try {
    store_.update([&](DriveState& s) {
      bool changed = false;
      if (s.busyPid == pid_) {
        s.busyPid = 0;
        changed = true;
      }
      // MayNotFit is only looked at while the run lasts, so repeated queries get the same answer;
      // it is used up here, and only by a write run that called open().
      if (opened_ && writeRun_ && s.takeFault(FaultKind::MayNotFit)) changed = true;
      return changed;
    });
  } catch (const Exception&) {
    // The run is over either way; the next run sees a stale busy mark of a
    // dead process, which counts as free.
  }
}

// Maps the operation code, byte 0 of a command, to its handler. The table is built once, on first
// use. A code that is absent gets the same answer as one mapped to invalid().
const std::map<uint8_t, MmcDrive::Handler>& MmcDrive::handlers() {
  static const std::map<uint8_t, Handler> kTable = {
      {0x00, &MmcDrive::testUnitReady},       {0x01, &MmcDrive::invalid},
      {0x03, &MmcDrive::requestSense},        {0x12, &MmcDrive::inquiry},
      {0x1B, &MmcDrive::startStop},           {0x1E, &MmcDrive::preventAllow},
      {0x23, &MmcDrive::readFormatCapacities}, {0x25, &MmcDrive::readCapacityCommand},
      {0x28, &MmcDrive::read10},              {0x2A, &MmcDrive::write10},
      {0x35, &MmcDrive::synchronizeCache},    {0x3C, &MmcDrive::invalid},
      {0x43, &MmcDrive::readTocPmaAtip},      {0x44, &MmcDrive::readHeaderCommand},
      {0x46, &MmcDrive::getConfiguration},    {0x4A, &MmcDrive::eventStatusNotification},
      {0x51, &MmcDrive::readDiscInformation}, {0x52, &MmcDrive::readTrackInformation},
      {0x54, &MmcDrive::sendOpc},             {0x55, &MmcDrive::modeSelect},
      {0x5A, &MmcDrive::modeSense},           {0x5B, &MmcDrive::closeTrackSession},
      {0x5C, &MmcDrive::readBufferCapacity},  {0x5D, &MmcDrive::sendCueSheet},
      {0xA1, &MmcDrive::blank},               {0xAD, &MmcDrive::readDvdStructure},
      {0xBB, &MmcDrive::setCdSpeed},          {0xBD, &MmcDrive::mechanism},
  };
  return kTable;
}

// Applies the faults that strike at the start of a run. Returns false when the open is to be
// refused.
bool MmcDrive::open() {
  opened_ = true;
  const char* writeRun = std::getenv(kWriteRunVariable);
  writeRun_ = writeRun != nullptr && *writeRun == '1';
  bool refuse = false;
  store_.update([&](DriveState& s) {
    bool changed = false;
    if (s.takeFault(FaultKind::OpenFailure)) {
      refuse = true;
      // Leaves at once, so NoMedium and BecomingReady faults stay in the store for a later open
      // that succeeds.
      return true;
    }
    if (s.takeFault(FaultKind::NoMedium)) {
      // The fault is gone from the store after this, so the flag keeps the drive looking empty for
      // the rest of this object's life.
      noMedium_ = true;
      changed = true;
    }
    if (auto f = s.takeFault(FaultKind::BecomingReady)) {
      long seconds = f->argument > 0 ? f->argument : kDefaultReadySeconds;
      // Kept as a wall clock time in the shared state, so other processes opening the drive
      // meanwhile also find it not ready.
      s.readyAtMillis = wallClockMillis() + seconds * 1000;
      changed = true;
    }
    return changed;
  });
  return !refuse;
}

// Runs one command; cdb must hold at least its operation code.
ScsiResult MmcDrive::execute(const Bytes& cdb, const Bytes& dataOut, size_t allocation) {
  (void)allocation;
  auto it = handlers().find(cdb[0]);
  ScsiResult result = it == handlers().end() ? ScsiResult::fail(sense::kInvalidCommand)
                                             : (this->*(it->second))(cdb, dataOut);
  // Set only after the handler has run, so REQUEST SENSE still reports the sense of the command
  // before it; its own success then clears that sense.
  lastSense_ = result.good ? Sense{} : result.sense;
  return result;
}

DriveState MmcDrive::current() { return store_.read(); }

// Joins the stored medium with what only this object knows: the tracks recorded but not yet in a
// session, and the speed asked for.
DiscView MmcDrive::view(const DriveState& state) const {
  DiscView v{config_, state.medium, pending_};
  v.mayNotFit = state.hasFault(FaultKind::MayNotFit);
  v.writeSpeedKB = writeSpeedKB_;
  v.trayOpen = state.trayOpen;
  return v;
}

// Returns the first reason why the medium cannot be used, or nothing when it can. The order
// matters: an open tray hides a missing medium, and both hide the waiting states. This run's own
// busy mark does not count, nor does that of a dead process.
std::optional<Sense> MmcDrive::notReady(const DriveState& s) const {
  if (s.trayOpen) return sense::kTrayOpen;
  if (noMedium_ || !s.medium.present()) return sense::kNoMedium;
  if (s.readyAtMillis != 0 && wallClockMillis() < s.readyAtMillis) return sense::kBecomingReady;
  if (s.busyPid != 0 && s.busyPid != pid_ && processAlive(s.busyPid)) return sense::kLongWriteInProgress;
  return std::nullopt;
}

// Marks the drive as busy with this process. Returns true at once if it is already claimed, and
// false when the other run outlasts the limit: 6000 tries with a wait of 0.1 s between them.
bool MmcDrive::claim() {
  // A second run that wants to write waits for the first to finish, as if
  // the tools took turns, and then sees the disc as the first left it.
  for (long waited = 0; !claimed_ && waited < kClaimWaitMillis; waited += 100) {
    // Test and mark belong in one update, so that the mark rests on the state just tested rather
    // than on an earlier read.
    store_.update([&](DriveState& s) {
      if (s.busyPid != 0 && s.busyPid != pid_ && processAlive(s.busyPid)) return false;
      s.busyPid = pid_;
      claimed_ = true;
      return true;
    });
    if (!claimed_) pacer_.wait(0.1);
  }
  return claimed_;
}

// Does nothing without a claim, and leaves a mark alone that is no longer ours. Resetting claimed_
// makes the next write claim the drive again.
void MmcDrive::release() {
  if (!claimed_) return;
  store_.update([&](DriveState& s) {
    if (s.busyPid != pid_) return false;
    s.busyPid = 0;
    return true;
  });
  claimed_ = false;
}

// The speed factor for writing this medium, between 1 and the drive's top speed for it. With no
// speed set, the top speed applies.
double MmcDrive::writeSpeedX(const DriveState& s) const {
  auto it = config_.writeSpeeds.find(s.medium.type);
  int top = it == config_.writeSpeeds.end() ? 1 : it->second;
  if (!s.medium.info().cd) {
    // Whole-number division for a DVD: 5540 gives 4, and 5000 gives 3. A CD keeps its fraction, so
    // 1411 gives about 7.999.
    int asked = writeSpeedKB_ > 0 ? writeSpeedKB_ / 1385 : top;
    return std::clamp(asked, 1, top);
  }
  double asked = writeSpeedKB_ > 0 ? writeSpeedKB_ / 176.4 : top;
  return std::clamp(asked, 1.0, static_cast<double>(top));
}

// Writes blocks at their disc address into one of two image files: 2048-byte blocks go to the data
// image, other sizes to the audio image. Block 100 of 2352 bytes lands at offset 235200. The file
// is not truncated on opening, as it may hold earlier sessions.
void MmcDrive::storeBlocks(long lba, const Bytes& data, size_t blockSize) {
  std::string path = blockSize == 2048 ? store_.imagePath() : store_.audioImagePath();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw Exception::format("Cannot open %s: %s", path.c_str(), std::strerror(errno));
  off_t offset = static_cast<off_t>(lba) * static_cast<off_t>(blockSize);
  ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
  // Saved before close(), which may change errno.
  int error = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(data.size())) throw Exception::format("Cannot write %s: %s", path.c_str(), std::strerror(error));
}

// Appends the tracks to the medium as one new session. The number is taken before the loop, since
// adding tracks changes the session count, and replaces the 0 the tracks carried until now. The
// multi-session bits of the write parameters decide whether the disc can take another session.
void MmcDrive::commitSession(DriveState& s, std::vector<Track> tracks) {
  int session = s.medium.sessionCount() + 1;
  for (Track& t : tracks) {
    t.session = session;
    s.medium.tracks.push_back(t);
  }
  s.medium.status = multiSession(page05_) ? DiscStatus::Appendable : DiscStatus::Closed;
  auto data = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return !t.audio; });
  // Only the first data track is handed over; a session of audio tracks alone skips this.
  if (data != tracks.end()) corruptWrittenBlocks(s, store_.imagePath(), data->start, data->size);
}

ScsiResult MmcDrive::testUnitReady(const Bytes&, const Bytes&) {
  if (auto s = notReady(current())) return ScsiResult::fail(*s);
  return ScsiResult::ok();
}

ScsiResult MmcDrive::requestSense(const Bytes&, const Bytes&) { return ScsiResult::ok(senseBytes(lastSense_)); }

ScsiResult MmcDrive::inquiry(const Bytes&, const Bytes&) { return ScsiResult::ok(inquiryData(config_)); }

ScsiResult MmcDrive::startStop(const Bytes& cdb, const Bytes&) {
  bool loadEject = (cdb[4] & 0x02) != 0;
  bool start = (cdb[4] & 0x01) != 0;
  // Without the load/eject bit the command only starts or stops the disc, which changes nothing in
  // the state.
  if (!loadEject) return ScsiResult::ok();
  bool refused = false;
  store_.update([&](DriveState& s) {
    // The lock bars ejecting only; loading still works on a locked drive.
    if (!start && s.locked) {
      refused = true;
      return false;
    }
    s.trayOpen = !start;
    return true;
  });
  if (refused) return ScsiResult::fail(sense::kRemovalPrevented);
  pacer_.simulated(start ? 1.0 : 0.6);
  return ScsiResult::ok();
}

ScsiResult MmcDrive::preventAllow(const Bytes& cdb, const Bytes&) {
  bool lock = (cdb[4] & 0x01) != 0;
  store_.update([&](DriveState& s) {
    if (s.locked == lock) return false;
    s.locked = lock;
    return true;
  });
  return ScsiResult::ok();
}

// An empty page from modeSenseData() means that the page asked for is not available. No medium is
// needed.
ScsiResult MmcDrive::modeSense(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  Bytes data = modeSenseData(view(s), cdb[2] & 0x3F, page05_);
  if (data.empty()) return ScsiResult::fail(sense::kInvalidField);
  return ScsiResult::ok(data);
}

// Takes over page 0x05, the write parameters that later writes and session closings go by. Other
// pages are accepted without effect.
ScsiResult MmcDrive::modeSelect(const Bytes&, const Bytes& dataOut) {
  if (dataOut.size() < 8) return ScsiResult::fail(sense::kParameterNotSupported);
  // Bytes 6 and 7 give the length of the descriptors after the 8-byte header: with 8 bytes of
  // them, the page begins at 16.
  size_t at = 8 + get16(dataOut, 6);  // skip the block descriptors
  if (at + 2 > dataOut.size()) return ScsiResult::ok();
  if ((dataOut[at] & 0x3F) != 0x05) return ScsiResult::ok();
  size_t length = std::min<size_t>(dataOut.size() - at, page05_.size());
  Bytes page(dataOut.begin() + static_cast<long>(at), dataOut.begin() + static_cast<long>(at + length));
  // A short page is filled up with zeros to full size, so the helpers above can index it without a
  // check.
  page.resize(page05_.size(), 0);
  // A drive that writes no medium refuses the test-write bit, and the old page stays in force.
  if (testWrite(page) && config_.writeSpeeds.empty()) return ScsiResult::fail(sense::kParameterNotSupported);
  // Page code and length are set here rather than taken from the caller, so the stored page keeps
  // a regular header.
  page[0] = 0x05;
  page[1] = 0x32;
  page05_ = page;
  return ScsiResult::ok();
}

// Answered without a readiness check, so a tool can query the drive while it is empty or busy.
ScsiResult MmcDrive::getConfiguration(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  int requestType = cdb[1] & 0x03;
  int start = static_cast<int>(get16(cdb, 2));
  return ScsiResult::ok(configurationData(view(s), requestType, start));
}

ScsiResult MmcDrive::eventStatusNotification(const Bytes&, const Bytes&) {
  return ScsiResult::ok(eventStatus(view(current())));
}

ScsiResult MmcDrive::mechanism(const Bytes&, const Bytes&) { return ScsiResult::ok(mechanismStatus(view(current()))); }

ScsiResult MmcDrive::readDiscInformation(const Bytes&, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  return discInformation(view(s));
}

ScsiResult MmcDrive::readTrackInformation(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  // A write run asks here where it may write: from now on the drive is its.
  long number = static_cast<long>(get32(cdb, 2));
  // Means the track still to be written, addressed by number: 0xFF, or one past the last, which is
  // 3 on a disc with two tracks.
  bool invisible = (cdb[1] & 0x03) == 1 && (number == 0xFF || number == s.medium.lastTrackNumber() + 1);
  // Claiming comes before the readiness check, because notReady() would turn away a run that
  // should wait for another one to finish.
  if (writeRun_ && invisible && !claimed_ && s.medium.present() && !s.trayOpen) {
    if (!claim()) return ScsiResult::fail(sense::kLongWriteInProgress);
    // Read again after the wait: the other run may have added a session, which moves the place
    // where this one may start.
    s = current();
  } else if (auto n = notReady(s)) {
    return ScsiResult::fail(*n);
  }
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  return trackInformation(view(s), cdb[1] & 0x03, number);
}

ScsiResult MmcDrive::readTocPmaAtip(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  int format = cdb[2] & 0x0F;
  // Only consulted when byte 2 names no format: 0x40 in byte 9 gives format 1, and 0x80 gives
  // format 2.
  if (format == 0 && (cdb[9] & 0xC0) != 0) format = cdb[9] >> 6;  // the older place of the format
  return readToc(view(s), format, (cdb[1] & 0x02) != 0, cdb[6]);
}

ScsiResult MmcDrive::readCapacityCommand(const Bytes&, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  return readCapacity(view(s));
}

ScsiResult MmcDrive::readHeaderCommand(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  return readHeader(view(s), signed32(cdb, 2));
}

ScsiResult MmcDrive::readDvdStructure(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  return dvdStructure(view(s), cdb[7]);
}

ScsiResult MmcDrive::readFormatCapacities(const Bytes&, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  return formatCapacities(view(s));
}

ScsiResult MmcDrive::readBufferCapacity(const Bytes&, const Bytes&) { return ScsiResult::ok(bufferCapacity(config_)); }

ScsiResult MmcDrive::setCdSpeed(const Bytes& cdb, const Bytes&) {
  // Like a real drive: the speed asked for, at most what the drive (and the
  // medium in it) allows; 0xFFFF asks for the highest.
  int asked = static_cast<int>(get16(cdb, 4));
  DriveState s = current();
  auto it = config_.writeSpeeds.find(s.medium.type);
  int top = cdKBps(it != config_.writeSpeeds.end() && s.medium.info().cd ? it->second : config_.maxCdWriteSpeed());
  // A stored 0 counts as no speed set, so writeSpeedX() then uses the top speed.
  writeSpeedKB_ = std::min(asked, top);
  return ScsiResult::ok();
}

ScsiResult MmcDrive::sendOpc(const Bytes&, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  bool fails = false;
  store_.update([&](DriveState& st) {
    // Taking the fault out makes the calibration fail once; a repeated one succeeds unless another
    // such fault is planted.
    fails = st.takeFault(FaultKind::PowerCalibration).has_value();
    return fails;
  });
  pacer_.simulated(0.5);
  if (fails) return ScsiResult::fail(sense::kPowerCalibration);
  return ScsiResult::ok();
}

// Keeps the track starts and the lead-out of a disc-at-once recording for synchronizeCache(). A
// new sheet replaces the former one.
ScsiResult MmcDrive::sendCueSheet(const Bytes&, const Bytes& dataOut) {
  cueTracks_.clear();
  cueLeadOut_ = 0;
  for (size_t at = 0; at + 8 <= dataOut.size(); at += 8) {
    uint8_t tno = dataOut[at + 1];
    uint8_t index = dataOut[at + 2];
    // Minute, second and frame become a block address, with 75 frames to the second and block 0 at
    // 00:02:00. So 04:02:00 gives 242 * 75 - 150 = 18000.
    long lba = (dataOut[at + 5] * 60L + dataOut[at + 6]) * 75L + dataOut[at + 7] - 150;
    if (tno == 0xAA) cueLeadOut_ = lba;
    else if (tno >= 1 && tno <= 99 && index == 1) cueTracks_.push_back(Track{0, lba, 0, (dataOut[at] & 0x40) == 0});
  }
  return ScsiResult::ok();
}

// Receives one run of consecutive blocks. The first one after open() or synchronizeCache() also
// starts a track. A test write passes through the same checks and takes the same time, but claims
// no drive and stores nothing.
ScsiResult MmcDrive::write10(const Bytes& cdb, const Bytes& dataOut) {
  long lba = signed32(cdb, 2);
  long blocks = static_cast<long>(get16(cdb, 7));
  if (blocks == 0) return ScsiResult::ok();
  // The block size follows from the data: 65536 bytes for 32 blocks make 2048, and 75264 make
  // 2352. The return above for zero blocks keeps this from dividing by zero.
  size_t blockSize = dataOut.size() / static_cast<size_t>(blocks);
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  if (!config_.writes(s.medium.type) || s.medium.status == DiscStatus::Closed) {
    return ScsiResult::fail(sense::kIncompatibleFormat);
  }
  // Allows 10000 blocks beyond the nominal capacity: a disc of 359849 blocks takes writes up to
  // 369849.
  if (lba + blocks > s.medium.capacity + 10000) return ScsiResult::fail(sense::kLbaOutOfRange);
  bool test = testWrite(page05_);
  if (!test && !claim()) return ScsiResult::fail(sense::kLongWriteInProgress);
  if (!trackOpen_) {
    std::optional<Fault> hang;
    store_.update([&](DriveState& st) {
      // Looked for only at the start of a track, and taken out, so a run hangs once per fault; 60
      // seconds without a positive argument.
      hang = st.takeFault(FaultKind::Hang);
      return hang.has_value();
    });
    if (hang) pacer_.wait(static_cast<double>(hang->argument > 0 ? hang->argument : 60));
    trackOpen_ = true;
    // A disc-at-once write may begin in the pregap, at -150 for instance; the track itself still
    // starts at 0.
    trackStart_ = lba < 0 ? 0 : lba;
    trackBlocks_ = 0;
    trackBlockSize_ = blockSize;
  }
  double seconds = static_cast<double>(dataOut.size()) / 1000.0 /
                   (s.medium.info().cd ? cdKBps(1) * writeSpeedX(s) : dvdKBps(1) * writeSpeedX(s));
  pacer_.simulated(seconds);
  if (!test && s.hasFault(FaultKind::WriteError)) {
    bool fired = false;
    store_.update([&](DriveState& st) {
      for (auto it = st.faults.begin(); it != st.faults.end(); ++it) {
        long at = it->argument > 0 ? it->argument : kDefaultWriteErrorBlock;
        // Fires on the write that would pass the limit. With the default of 512 and a track from
        // 0, blocks 480 to 511 still succeed and the write at 512 fails.
        if (it->kind == FaultKind::WriteError && lba + blocks > trackStart_ + at) {
          // Erasing invalidates the iterator, so the loop must be left right after it. The failing
          // blocks are not stored.
          st.faults.erase(it);
          fired = true;
          return true;
        }
      }
      return false;
    });
    if (fired) return ScsiResult::fail(sense::kWriteError);
  }
  if (lba < 0) return ScsiResult::ok();  // the pregap of a disc-at-once write is not kept
  if (!test) storeBlocks(lba, dataOut, blockSize == 2048 ? 2048 : blockSize);
  // Holds the furthest block reached, so rewriting earlier blocks does not shorten or lengthen the
  // track.
  trackBlocks_ = std::max(trackBlocks_, lba + blocks - trackStart_);
  return ScsiResult::ok();
}

// Ends the open track; the next write starts a new one. Without an open track there is nothing to
// record, so a repeated call is harmless to the track list.
ScsiResult MmcDrive::synchronizeCache(const Bytes&, const Bytes&) {
  pacer_.simulated(0.2);
  if (!trackOpen_) return ScsiResult::ok();
  trackOpen_ = false;
  // A test write must leave no track behind.
  if (testWrite(page05_) || trackBlocks_ == 0) return ScsiResult::ok();
  bool audio = trackBlockSize_ != 2048;
  if (writeType(page05_) != 2) {
    // The track waits here with session 0 until closeTrackSession(). 1000 written blocks give a
    // size of 1002 with the run-out. The claim is kept, as the session is still open.
    pending_.push_back(Track{0, trackStart_, trackBlocks_ + kTaoRunOut, audio});
    return ScsiResult::ok();
  }
  // Disc at once: the cue sheet laid out the tracks; the session is closed now.
  std::vector<Track> tracks = cueTracks_;
  // Without a lead-out in the cue sheet, the session ends after the last block written.
  long end = cueLeadOut_ > 0 ? cueLeadOut_ : trackStart_ + trackBlocks_;
  if (tracks.empty()) tracks.push_back(Track{0, trackStart_, 0, audio});
  for (size_t i = 0; i < tracks.size(); ++i) {
    // A track reaches to the start of the next one, the last to the end: starts 0 and 15000 with
    // an end of 30000 give two sizes of 15000.
    long next = i + 1 < tracks.size() ? tracks[i + 1].start : end;
    tracks[i].size = next - tracks[i].start;
  }
  store_.update([&](DriveState& s) {
    commitSession(s, tracks);
    return true;
  });
  release();
  return ScsiResult::ok();
}

// Turns the pending tracks into a session and frees the drive.
ScsiResult MmcDrive::closeTrackSession(const Bytes& cdb, const Bytes&) {
  int function = cdb[2] & 0x07;
  // Closing a single track needs no work, since synchronizeCache() has already recorded it.
  if (function == 1) return ScsiResult::ok();
  // True after a test write or a disc-at-once recording, whose session is already closed.
  if (pending_.empty()) return ScsiResult::ok();
  DriveState before = current();
  double speed = writeSpeedX(before);
  // The first session takes longer to close than later ones: at speed 8 it is 150 / 8 * 1.2 = 22.5
  // seconds, against 13.5.
  pacer_.simulated((before.medium.sessionCount() == 0 ? 150.0 : 90.0) / speed * 1.2);
  store_.update([&](DriveState& s) {
    commitSession(s, pending_);
    return true;
  });
  // Cleared only after the commit; tracks left here would be added again by the next close.
  pending_.clear();
  release();
  return ScsiResult::ok();
}

// Erases by type: 0 the whole disc, 1 the quick way, 5 reopens a closed disc, 6 drops the last
// session. Other types are refused before the drive is claimed.
ScsiResult MmcDrive::blank(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  if (!s.medium.info().erasable || !config_.writes(s.medium.type)) return ScsiResult::fail(sense::kIncompatibleFormat);
  int type = cdb[1] & 0x07;
  if (type != 0 && type != 1 && type != 5 && type != 6) return ScsiResult::fail(sense::kInvalidField);
  if (!claim()) return ScsiResult::fail(sense::kLongWriteInProgress);
  std::optional<Fault> hang;
  store_.update([&](DriveState& st) {
    hang = st.takeFault(FaultKind::Hang);
    return hang.has_value();
  });
  if (hang) pacer_.wait(static_cast<double>(hang->argument > 0 ? hang->argument : 60));
  double speed = writeSpeedX(s);
  // Only type 0 depends on the capacity: 359849 blocks at speed 10 take about 480 seconds, the
  // other types 12.
  double seconds = type == 0 ? static_cast<double>(s.medium.capacity) / 75.0 / speed : 120.0 / speed;
  pacer_.simulated(seconds);
  store_.update([&](DriveState& st) {
    Medium& m = st.medium;
    // Leaves the tracks alone, and a disc that is not closed keeps its status.
    if (type == 5) {
      if (m.status == DiscStatus::Closed) m.status = DiscStatus::Appendable;
    } else if (type == 6 && m.sessionCount() > 1) {
      // Taken before the erase, which lowers the session count. A disc with a single session goes
      // to the branch below and ends up blank.
      int last = m.sessionCount();
      m.tracks.erase(std::remove_if(m.tracks.begin(), m.tracks.end(), [&](const Track& t) { return t.session == last; }),
                     m.tracks.end());
      m.status = DiscStatus::Appendable;
    } else {
      m.tracks.clear();
      m.status = DiscStatus::Blank;
      m.formatted = false;
    }
    return true;
  });
  // The state is read afresh, because s predates the erase. With tracks left, the images must
  // stay, as they hold the remaining sessions.
  if (type == 0 || type == 1 || current().medium.tracks.empty()) {
    ::unlink(store_.imagePath().c_str());
    ::unlink(store_.audioImagePath().c_str());
  }
  release();
  return ScsiResult::ok();
}

// Reads 2048-byte blocks of recorded sessions from the data image; pending tracks are not readable
// yet.
ScsiResult MmcDrive::read10(const Bytes& cdb, const Bytes&) {
  DriveState s = current();
  if (auto n = notReady(s)) return ScsiResult::fail(*n);
  long lba = signed32(cdb, 2);
  long blocks = static_cast<long>(get16(cdb, 7));
  long end = s.medium.recordedEnd();
  // With 1000 recorded blocks, 10 blocks from 990 pass and 11 fail. On a blank disc the end is 0,
  // so no block can be read.
  if (lba < 0 || lba + blocks > end) return ScsiResult::fail(sense::kLbaOutOfRange);
  Bytes data(static_cast<size_t>(blocks) * 2048, 0);
  int fd = ::open(store_.imagePath().c_str(), O_RDONLY | O_CLOEXEC);
  // A missing image file is no error: the buffer was filled with zeros and is returned so.
  if (fd >= 0) {
    ssize_t n = ::pread(fd, data.data(), data.size(), static_cast<off_t>(lba) * 2048);
    (void)n;  // what lies beyond the file was never written: zeros
    ::close(fd);
  }
  auto it = config_.readSpeeds.find(s.medium.type);
  int speed = it == config_.readSpeeds.end() ? 1 : it->second;
  pacer_.simulated(static_cast<double>(data.size()) / 1000.0 /
                   (s.medium.info().cd ? cdKBps(speed) : dvdKBps(speed)));
  return ScsiResult::ok(data);
}

ScsiResult MmcDrive::invalid(const Bytes&, const Bytes&) { return ScsiResult::fail(sense::kInvalidCommand); }

}  // namespace tav::sim
