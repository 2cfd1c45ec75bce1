// cdrdao-dummy: the cdrdao of simulation mode, for "copy --on-the-fly"
// from one simulated drive to another. It copies the first session of the
// master onto the medium in the writer and prints, all on stderr, what
// cdrdao 1.2.4 prints, its progress ended by carriage returns.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "sim/standin.h"

namespace {

using namespace tav::sim;

const char kVersionLine[] = "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>\n";
constexpr long kDefaultWriteErrorBlock = 512;  // 1 MB into the track

// The parsed command line. A speed of 0 means that none was given; copy() then takes the writer's
// top speed for the medium.
struct Options {
  std::string command;
  bool simulate = false;
  int speed = 0;
  std::string sourceDevice;
  std::string device = "/dev/cdrecorder";
  std::string driver = "generic-mmc";
  std::string sourceDriver = "generic-mmc";
};

void usage() {
  say(stderr,
      "\nUsage: cdrdao <command> [options] [toc-file]\n"
      "command:\n"
      "  show-toc   - prints out toc and exits\n"
      "  toc-info   - prints out short toc-file summary\n"
      "  toc-size   - prints total number of blocks for toc\n"
      "  read-toc   - create toc file from audio CD\n"
      "  read-cd    - create toc and rip audio data from CD\n"
      "  read-cddb  - contact CDDB server and add data as CD-TEXT to toc-file\n"
      "  show-data  - prints out audio data and exits\n"
      "  read-test  - reads all audio files and exits\n"
      "  disk-info  - shows information about inserted medium\n"
      "  discid     - prints out CDDB information\n"
      "  msinfo     - shows multi session info, output is suited for scripts\n"
      "  drive-info - shows drive information\n"
      "  unlock     - unlocks the recorder after a failed run\n"
      "  blank      - blanks a CD-RW\n"
      "  scanbus    - scan for devices\n"
      "  simulate   - performs a write simulation\n"
      "  write      - writes CD\n"
      "  copy       - copies CD\n"
      "\n For all options use: cdrdao <command> -h\n\n");
}

// Drive names may be padded with spaces to a fixed width. Only the trailing ones go; spaces inside
// a name stay.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Converts blocks to minutes, seconds and frames at 75 blocks a second. For example 11702 gives
// 11702 / 4500 = 2 minutes, 156 % 60 = 36 seconds and 2 frames, "02:36:02". No lead-in offset is
// added, so block 0 prints as "00:00:00" and the same function serves for lengths.
std::string msf(long blocks) {
  char text[64];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", blocks / (60 * 75), blocks / 75 % 60, blocks % 75);
  return text;
}

const char* driverName(const std::string& driver) {
  return driver == "generic-mmc-raw" ? "Generic SCSI-3/MMC (raw writing)" : "Generic SCSI-3/MMC";
}

// Returns the exit status so that copy() can leave with it directly. It is called before the
// writer is claimed, so there is nothing to release.
int cannotOpen(const std::string& device) {
  say(stderr, "ERROR: Unable to open SCSI device %s: No such file or directory.\n", device.c_str());
  say(stderr,
      "ERROR: Please use option '--device {[proto:]bus,id,lun}|device', e.g. --device 0,6,0, --device ATA:0,0,0 or "
      "--device /dev/cdrom\n");
  say(stderr, "ERROR: Cannot setup device %s.\n", device.c_str());
  return 1;
}

// Prints the closing lines of a failed copy and returns the exit status. It does not release the
// writer: a caller that has claimed it must do so first.
int failed(const Options& o) {
  say(stderr, "ERROR: %s failed.\n", o.simulate ? "Simulation" : "Writing");
  say(stderr, "ERROR: On-the-fly CD copying failed.\n");
  return 1;
}

// Opens both drives, checks both media, prints the track table, claims the writer and paces the
// run before it touches the copy. A failure reported up to that point therefore leaves the
// target's image and track list as they were. A simulation takes the same path without the claim
// and without the final change.
int copy(const Options& o) {
  StandIn standIn;
  std::optional<DriveConfig> writer = standIn.openDrive(o.device);
  if (!writer) return cannotOpen(o.device);
  say(stderr, "%s: %s %s\tRev: %s\n", o.device.c_str(), trimmed(writer->vendor).c_str(), trimmed(writer->model).c_str(),
      trimmed(writer->revision).c_str());
  say(stderr, "Using driver: %s - Version 2.0 (options 0x0000)\n\n", driverName(o.driver));
  std::optional<DriveConfig> source = standIn.openDrive(o.sourceDevice);
  if (!source) return cannotOpen(o.sourceDevice);
  say(stderr, "%s: %s %s\tRev: %s\n", o.sourceDevice.c_str(), trimmed(source->vendor).c_str(),
      trimmed(source->model).c_str(), trimmed(source->revision).c_str());
  say(stderr, "Using driver: %s - Version 2.0 (options 0x0000)\n\n", driverName(o.sourceDriver));

  DriveState master = standIn.readyState(*source);
  DriveState target = standIn.readyState(*writer);
  if (!master.medium.present() || master.medium.tracks.empty()) {
    say(stderr, "ERROR: Medium in source device is empty.\n");
    return 1;
  }
  if (!target.medium.present()) {
    say(stderr, "WARNING: Unit not ready, still trying...\n");
    say(stderr, "ERROR: Unit not ready, giving up.\n");
    return failed(o);
  }
  // Three refusals share one message: the disc already holds data, the drive cannot write this
  // type, or the medium is not a CD. A disc written by an earlier copy is Closed and so is refused
  // here too.
  if (target.medium.status != DiscStatus::Blank || !writer->writes(target.medium.type) || !target.medium.info().cd) {
    say(stderr, "ERROR: Medium in recorder device is not empty and not appendable.\n");
    return 1;
  }
  std::vector<Track> tracks;
  // Later sessions of the master are left out, and the end taken below is that of session 1 as
  // well, so table, progress and copied blocks agree.
  for (const Track& t : master.medium.tracks) {
    if (t.session == 1) tracks.push_back(t);
  }
  long end = master.medium.sessionEnd(1);
  say(stderr, "\nTrack   Mode    Flags  Start                Length\n");
  say(stderr, "------------------------------------------------------------\n");
  for (size_t i = 0; i < tracks.size(); ++i) {
    const Track& t = tracks[i];
    say(stderr, "%2d      %s   %x      %s(%6ld)     %s(%6ld)\n", static_cast<int>(i + 1), t.audio ? "AUDIO" : "DATA ",
        t.audio ? 0 : 4, msf(t.start).c_str(), t.start, msf(t.size).c_str(), t.size);
  }
  say(stderr, "Leadout %s   %x      %s(%6ld)\n\n", tracks.back().audio ? "AUDIO" : "DATA ", tracks.back().audio ? 0 : 4,
      msf(end).c_str(), end);

  int top = writer->writeSpeeds.at(target.medium.type);
  // Zero and negative speeds both select the top speed, which also keeps the divisions by speed
  // below away from zero.
  int speed = o.speed > 0 ? o.speed : top;
  if (speed > top) {
    say(stderr, "ERROR: Writing speed %d not supported by device.\n", speed);
    return 1;
  }
  say(stderr, "Starting on-the-fly CD copy %sat speed %d...\n", o.simulate ? "simulation " : "", speed);
  // Only a real write claims the drive. From here on each return of a real write must be preceded
  // by release(), or the drive would stay marked as busy after this program ends.
  if (!o.simulate && !standIn.claim(*writer)) {
    say(stderr, "WARNING: Unit not ready, still trying...\n");
    return failed(o);
  }
  Pacer& pacer = standIn.pacer();
  if (!o.simulate) {
    say(stderr, "Executing power calibration...\n");
    pacer.simulated(0.5);
    if (standIn.takeFault(*writer, FaultKind::PowerCalibration)) {
      say(stderr, "ERROR: Power calibration failed.\n");
      standIn.release(*writer);
      return failed(o);
    }
    say(stderr, "Power calibration successful.\n");
  }
  // A hang applies to simulations too, unlike the two write faults. Without a positive argument it
  // lasts 60.
  if (auto hang = standIn.takeFault(*writer, FaultKind::Hang)) pacer.wait(hang->argument > 0 ? hang->argument : 60);
  // A simulation does not take the fault, so it stays armed for the next real write.
  std::optional<Fault> writeError = o.simulate ? std::nullopt : standIn.takeFault(*writer, FaultKind::WriteError);
  // Whole megabytes, rounded down: 1642 blocks are 3362816 bytes and give 3, while 302 blocks give
  // 0 and the progress loop does not run at all.
  long totalMB = end * 2048 / (1024 * 1024);
  // At speed 8 this is 1048576 / 1411200, about 0.74 seconds for each megabyte.
  double secondsPerMB = 1024.0 * 1024 / (speed * 176400.0);
  std::string masterImage = standIn.store(*source).imagePath();
  std::string copyImage = standIn.store(*writer).imagePath();
  for (size_t i = 0; i < tracks.size(); ++i) {
    say(stderr, "Writing track %02d (mode %s)...\n", static_cast<int>(i + 1), tracks[i].audio ? "AUDIO/AUDIO " : "MODE1/MODE1 ");
  }
  for (long mb = 1; mb <= totalMB; ++mb) {
    pacer.simulated(secondsPerMB);
    // A megabyte is 512 blocks of 2048 bytes. With the default limit the first step compares 512 >
    // 512 and passes, so the error comes at the second step, after one progress line. An argument
    // of 2000 fails at step 4, where 2048 > 2000.
    if (writeError && mb * 512 > (writeError->argument > 0 ? writeError->argument : kDefaultWriteErrorBlock)) {
      say(stderr, "\nERROR: Write data failed.\n");
      // writeError is always empty in a simulation, so this release has a claim to match.
      standIn.release(*writer);
      return failed(o);
    }
    say(stderr, "Wrote %ld of %ld MB (Buffers 100%%  99%%).\r", mb, totalMB);
  }
  // The leading line break leaves the progress line, which its carriage return kept open for
  // overwriting.
  say(stderr, "\nWrote %ld blocks. Buffer fill min 100%%/max 100%%.\n", end);
  say(stderr, "Flushing cache...\n");
  pacer.simulated(150.0 / speed);
  if (o.simulate) {
    say(stderr, "Simulation finished successfully.\n");
  } else {
    ::unlink(copyImage.c_str());
    // The tracks keep the master's start and size, which fits the copy below because it puts the
    // blocks at the same positions, from 0 on. Closed makes the disc unusable as the target of
    // another copy.
    standIn.store(*writer).update([&](DriveState& s) {
      s.medium.tracks = tracks;
      s.medium.status = DiscStatus::Closed;
      return true;
    });
    copyBlocks(masterImage, 0, copyImage, 0, end, true);
    // Released only after the blocks are in place, so that no other run can claim the drive while
    // the image is half copied.
    standIn.release(*writer);
  }
  say(stderr, "On-the-fly CD copying finished successfully.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  say(stderr, "%s", kVersionLine);
  if (argc < 2) {
    usage();
    return 1;
  }
  Options o;
  o.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // An option that lacks its value at the end of the line gets the last argument, which is the
    // option itself, instead of a read past argv: a final "--speed" becomes atoi("--speed") = 0,
    // the top speed. Options not named here, "--on-the-fly" among them, are ignored; the last
    // branch skips the value of three that take one.
    if (a == "--simulate") o.simulate = true;
    else if (a == "--speed") o.speed = std::atoi(argv[++i < argc ? i : argc - 1]);
    else if (a == "--device") o.device = argv[++i < argc ? i : argc - 1];
    else if (a == "--source-device") o.sourceDevice = argv[++i < argc ? i : argc - 1];
    else if (a == "--driver") o.driver = argv[++i < argc ? i : argc - 1];
    else if (a == "--source-driver") o.sourceDriver = argv[++i < argc ? i : argc - 1];
    else if (a == "-v" || a == "--buffers" || a == "--paranoia-mode") ++i;
  }
  if (o.command != "copy") {
    // An option or an empty string in the command's place is a usage error. Any other word, such
    // as "read-toc", gets the message about the simulation's limits instead.
    if (o.command.empty() || o.command[0] == '-') {
      say(stderr, "ERROR: Illegal command: %s\n", o.command.c_str());
      usage();
      return 1;
    }
    say(stderr, "ERROR: The simulated cdrdao only copies (copy --on-the-fly).\n");
    return 1;
  }
  try {
    return copy(o);
  } catch (const tav::Exception& e) {
    say(stderr, "ERROR: %s\n", e.message().c_str());
    return 1;
  }
}
