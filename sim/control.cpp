/*
 * Carries out the control operations on one simulated drive by changing its stored state and the
 * image files beside it. State changes go through DriveStore::update, whose callback gets the
 * current state under the exclusive lock and returns true to have it saved. Inserting a medium
 * checks the request first, then replaces the image files and saves the state last; removing one
 * saves the state first and deletes the files afterwards. Extraction reads the state once, picks a
 * range of blocks from its tracks, and copies it from the data image or has it written as a WAV
 * file from the audio image.
 */
#include "sim/control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>
#include <sstream>

#include "foundation/exception.h"
#include "sim/standin.h"

namespace tav::sim {

namespace {

// Rounds up to whole 2048-byte blocks, so a partly filled last block counts: 2049 bytes give 2
// blocks, an empty file gives 0.
long fileBlocks(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw Exception::format("Cannot open %s: %s", path.c_str(), std::strerror(errno));
  return static_cast<long>((st.st_size + 2047) / 2048);
}

// Entries come out in the map's key order; an empty map gives "-", so the line in the drive's
// description is never blank.
std::string speedList(const std::map<MediumType, int>& speeds) {
  std::string text;
  for (auto& [type, speed] : speeds) {
    if (!text.empty()) text += ", ";
    text += std::string(mediumInfo(type).name) + " " + std::to_string(speed) + "x";
  }
  return text.empty() ? "-" : text;
}

// One CD audio block is 1/75 second: 44100 * 4 / 75 = 2352 bytes.
constexpr long kAudioBlockBytes = 2352;

// Appends the low byte first: 44100 is 0xAC44, so four bytes come out as 44 AC 00 00. At most 4
// bytes may be asked for, because shifting a 32-bit value by 32 or more is undefined.
void putLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The tracks' samples as they lie in the audio image (CD audio: 44.1 kHz,
// 16-bit little-endian, stereo) behind a WAV header; what the image lacks
// reads as silence.
void writeWav(const std::string& audioImage, const std::vector<Track>& tracks, const std::string& file) {
  uint64_t bytes = 0;
  for (const Track& t : tracks) bytes += static_cast<uint64_t>(t.size) * kAudioBlockBytes;
  // The RIFF size field has 32 bits and holds 36 + bytes, so the sum is made in 64 bits and
  // checked before it is narrowed. 1826091 blocks still fit; one more does not.
  if (bytes > UINT32_MAX - 36) throw Exception("too much audio for one WAV file");
  std::string header = "RIFF";
  // 36 is what follows this field ahead of the samples: 4 bytes "WAVE", 24 for the format chunk
  // and 8 for the data chunk's header.
  putLittleEndian(header, static_cast<uint32_t>(36 + bytes), 4);
  header += "WAVEfmt ";
  putLittleEndian(header, 16, 4);
  putLittleEndian(header, 1, 2);          // PCM
  putLittleEndian(header, 2, 2);          // channels
  putLittleEndian(header, 44100, 4);      // samples per second
  putLittleEndian(header, 44100 * 4, 4);  // bytes per second
  putLittleEndian(header, 4, 2);          // bytes per sample frame
  putLittleEndian(header, 16, 2);         // bits per sample
  header += "data";
  putLittleEndian(header, static_cast<uint32_t>(bytes), 4);

  // A failed open is accepted here: the descriptor stays negative, the reads are skipped and the
  // file gets silence of the full length.
  int in = ::open(audioImage.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool failed = out < 0 || ::write(out, header.data(), header.size()) != static_cast<ssize_t>(header.size());
  std::vector<char> buffer(static_cast<size_t>(kAudioBlockBytes) * 64);
  for (const Track& t : tracks) {
    // Copies 64 blocks at a time with a shorter last step; a track of 100 blocks goes as 64 and
    // 36. Tracks follow one another directly in the file, so gaps between them on the disc are
    // left out.
    for (long done = 0; done < t.size && !failed; done += 64) {
      size_t count = static_cast<size_t>(std::min<long>(64, t.size - done) * kAudioBlockBytes);
      // Cleared before each read, so that a short or failed read leaves zeros and not samples of
      // the step before.
      std::fill(buffer.begin(), buffer.begin() + static_cast<long>(count), 0);
      if (in >= 0) (void)::pread(in, buffer.data(), count, static_cast<off_t>(t.start + done) * kAudioBlockBytes);
      failed = ::write(out, buffer.data(), count) != static_cast<ssize_t>(count);
    }
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  if (failed) throw Exception("Cannot write " + file);
}

}  // namespace

Machine createMachine(const std::string& dir, const std::vector<std::string>& kinds, int speedup) {
  std::vector<DriveConfig> drives;
  for (const std::string& kind : kinds) {
    // The index is the number of drives so far, so the order of the kinds decides the numbering:
    // "cd", "dvd" gives drives 0 and 1. An unknown kind throws before the machine is created.
    int index = static_cast<int>(drives.size());
    if (kind == "cd") drives.push_back(cdWriterConfig(index, index));
    else if (kind == "dvd") drives.push_back(dvdWriterConfig(index, index));
    else if (kind == "rom") drives.push_back(cdReaderConfig(index, index));
    else throw Exception::format("unknown drive kind %s (use cd, dvd or rom)", kind.c_str());
  }
  if (drives.empty()) throw Exception("a machine needs at least one drive");
  return Machine::create(dir, drives, speedup);
}

DriveConfig findDrive(const Machine& machine, const std::string& name) {
  auto drive = machine.find(name);
  if (!drive) throw Exception::format("no drive %s", name.c_str());
  return *drive;
}

// The checks come first, so a refused request changes neither the state nor the image files.
void insertMedium(const Machine& machine, const DriveConfig& drive, MediumType type, const InsertOptions& options) {
  if (type == MediumType::None) throw Exception("insert needs a medium type");
  if (!drive.reads(type) && !drive.writes(type)) {
    throw Exception::format("drive %d cannot take a %s", drive.index, mediumInfo(type).name);
  }
  if (type == MediumType::CdRom && options.image.empty()) throw Exception("a CD-ROM master needs --image=FILE");
  long blocks = options.image.empty() ? 0 : fileBlocks(options.image);
  Medium medium = newMedium(type, options.capacity, blocks);
  if (blocks > medium.capacity) throw Exception::format("the image (%ld blocks) exceeds the capacity", blocks);
  // A CD-ROM keeps the medium just as newMedium made it from the block count. For other types the
  // image becomes one data track of session 1 starting at block 0.
  if (!options.image.empty() && type != MediumType::CdRom) {
    medium.tracks.push_back(Track{1, 0, blocks, false});
    medium.status = options.appendable ? DiscStatus::Appendable : DiscStatus::Closed;
    medium.formatted = type == MediumType::DvdPlusRw;
  }
  DriveStore store = machine.store(drive);
  ::unlink(store.imagePath().c_str());
  ::unlink(store.audioImagePath().c_str());
  if (!options.image.empty()) copyBlocks(options.image, 0, store.imagePath(), 0, blocks, true);
  // Only the medium and the tray change. Armed faults, a busy mark and the lock flag stay as they
  // were; resetDrive clears those.
  store.update([&](DriveState& s) {
    s.medium = medium;
    s.trayOpen = false;
    return true;
  });
}

void removeMedium(const Machine& machine, const DriveConfig& drive) {
  DriveStore store = machine.store(drive);
  // The state is saved before the files go, so it does not go on naming a medium whose contents
  // were just deleted.
  store.update([&](DriveState& s) {
    s.medium = Medium{};
    s.trayOpen = true;
    s.locked = false;
    return true;
  });
  ::unlink(store.imagePath().c_str());
  ::unlink(store.audioImagePath().c_str());
}

void setTray(const Machine& machine, const DriveConfig& drive, bool open) {
  machine.store(drive).update([&](DriveState& s) {
    s.trayOpen = open;
    if (open) s.locked = false;  // the button of a simulated drive always works
    return true;
  });
}

void armFault(const Machine& machine, const DriveConfig& drive, const Fault& fault) {
  machine.store(drive).update([&](DriveState& s) {
    // Added at the end, while takeFault uses up the first of a kind: the same fault armed twice
    // strikes twice, in the order of arming.
    s.faults.push_back(fault);
    return true;
  });
}

void resetDrive(const Machine& machine, const DriveConfig& drive) {
  machine.store(drive).update([&](DriveState& s) {
    s.faults.clear();
    s.busyPid = 0;
    s.readyAtMillis = 0;
    s.locked = false;
    return true;
  });
}

// A track number takes precedence over a session number, and 0 for both means everything recorded.
// Track numbers run on across sessions, as describeDrive shows them, and not from 1 in each
// session.
long extractData(const Machine& machine, const DriveConfig& drive, const std::string& file, int session, int track) {
  DriveStore store = machine.store(drive);
  DriveState s = store.read();
  const Medium& m = s.medium;
  if (m.tracks.empty()) throw Exception("no data on the medium");
  long start = 0, end = m.recordedEnd();
  std::vector<Track> chosen = m.tracks;
  if (track > 0) {
    if (track > m.lastTrackNumber()) throw Exception::format("the medium has no track %d", track);
    chosen = {m.tracks[static_cast<size_t>(track - 1)]};
    start = chosen[0].start;
    end = start + chosen[0].size;
  } else if (session > 0) {
    if (session > m.sessionCount()) throw Exception::format("the medium has no session %d", session);
    start = m.sessionStart(session);
    end = m.sessionEnd(session);
    // Keeps only this session's tracks, so that the audio test below is not swayed by other
    // sessions.
    std::erase_if(chosen, [session](const Track& t) { return t.session != session; });
  }
  // The empty check is needed because all_of is true for an empty list. A mix of audio and data
  // takes the path below and comes from the data image.
  if (!chosen.empty() && std::all_of(chosen.begin(), chosen.end(), [](const Track& t) { return t.audio; })) {
    writeWav(store.audioImagePath(), chosen, file);
    // Summed from the tracks, since the WAV file leaves out the gaps that end - start would
    // include.
    long blocks = 0;
    for (const Track& t : chosen) blocks += t.size;
    return blocks;
  }
  copyBlocks(store.imagePath(), start, file, 0, end - start, true);
  return end - start;
}

std::string describeDrive(const Machine& machine, const DriveConfig& d) {
  DriveState s = machine.store(d).read();
  std::ostringstream out;
  out << "drive " << d.index << ": '" << d.vendor << "' '" << d.model << "' '" << d.revision << "'\n";
  out << "  address " << d.address() << ", raw device " << d.rawDevice << "\n";
  out << "  reads  " << speedList(d.readSpeeds) << "\n";
  out << "  writes " << speedList(d.writeSpeeds) << "\n";
  out << "  burn-free " << (d.burnFree ? "yes" : "no") << ", buffer " << d.bufferKB << " KB\n";
  out << "  tray " << (s.trayOpen ? "open" : "closed") << (s.locked ? ", locked" : "") << "\n";
  const Medium& m = s.medium;
  if (!m.present()) {
    out << "  medium none\n";
  } else {
    out << "  medium " << m.info().name << ", " << m.capacity << " blocks, " << discStatusName(m.status)
        << (m.formatted ? ", formatted" : "") << "\n";
    for (size_t i = 0; i < m.tracks.size(); ++i) {
      const Track& t = m.tracks[i];
      out << "  session " << t.session << " track " << i + 1 << ": " << (t.audio ? "audio" : "data") << " at "
          << t.start << ", " << t.size << " blocks\n";
    }
    if (m.status != DiscStatus::Closed) {
      long next = m.nextSessionStart();
      // The next start can lie past the end of the disc because of the gap between sessions; free
      // space is then shown as 0, not as a negative number.
      out << "  next writable " << next << ", free " << std::max(0L, m.capacity - next) << " blocks\n";
    }
  }
  // A pid left behind by a run that has died is not reported, and a ready time already past is
  // dropped in the same way below.
  if (s.busyPid != 0 && processAlive(s.busyPid)) out << "  busy: written by process " << s.busyPid << "\n";
  if (s.readyAtMillis > wallClockMillis()) out << "  becoming ready\n";
  for (const Fault& f : s.faults) out << "  armed fault " << faultText(f) << "\n";
  return out.str();
}

}  // namespace tav::sim
