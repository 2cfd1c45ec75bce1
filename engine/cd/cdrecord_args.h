// The cdrecord command line of one writing run of a session: the
// configured words, overburning or track-at-once, burn-free, the laser,
// the grace time, multi-session, the speed, and the tracks — a data image
// on the fly from mkisofs or from the writer's image file, audio tracks,
// or other files written as data. Plain inputs, no side effects; any
// thread. The device argument ("dev=...") is Cdrecord's own first argument
// and comes before these.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tav {

// The configuration a writing run needs, made from Config by the caller.
struct CdrecordSettings {
  std::string cdrecordArgs;
  std::string overburnSupportArgs = "-dao -overburn";
  bool cdrecordWantsTAO = false;
  bool useBurnFree = true;
  bool laser = true;
  // The grace time in force, only when the configured value differs from
  // the built-in default (cdrecord's own default applies otherwise).
  std::optional<int> gracetime;
  int defaultSpeed = 8;
  bool imageOnTheFly = true;
};

// The job options a writing run reads.
struct CdrecordOptions {
  bool overburn = false;
  bool DAO = false;
  bool laserOff = false;
  bool closeCD = true;
  int speed = 0;  // 0: no request
  bool useInfoFiles = false;
};

// What the session's first track is.
enum class FirstTrack {
  kDataDirectory,  // a data CD made by mkisofs
  kAudio,          // WAV tracks (a name containing ".wav")
  kFile,           // any other file, written as data
};

// By the path of the session's first track (a directory is the data track).
FirstTrack firstTrackKind(const std::string& path);

struct CdrecordJob {
  CdrecordSettings settings;
  CdrecordOptions options;
  bool writerBurnFree = false;   // the writer supports burn-free writing
  FirstTrack firstTrack = FirstTrack::kDataDirectory;
  std::vector<std::string> tracks;  // the session's track paths, in order (audio and files)
  int scheduledExtents = 0;         // measured by mkisofs -print-size (on the fly)
  std::string imageFile;            // the writer's image file (data, not on the fly)
};

struct CdrecordCommand {
  std::vector<std::string> args;  // after "dev=..."
  bool overburn = false;          // Cdrecord::setOverburn: "may not fit" is no reason to stop
  bool imageOnStandardInput = false;  // mkisofs must feed the run
};

CdrecordCommand cdrecordCommand(const CdrecordJob& job);

}  // namespace tav
