// The mkisofs command line of a data session: the configured words, the
// boot options (a given boot image, or an isolinux folder of the session),
// the file-system options, the volume descriptor texts, the multi-session
// figures, the default files and the session itself. Built from plain
// inputs on the thread that holds the writer; the only side effect is the
// isolinux boot loader that may be copied into the session.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process/medium_state.h"

namespace tav {

class Process;

// The configuration an image needs, made from Config by the caller.
struct MkisofsSettings {
  std::string mkisofsArgs;      // free words, split at blanks and tabs
  std::string defaultFilesDir;  // a directory whose contents top every disc; may be missing
  std::string organization;
  // Where the system's isolinux boot loader may be, first found wins: the
  // old syslinux place and Debian's.
  std::vector<std::string> isolinuxBootLoaders = {"/usr/lib/syslinux/isolinux.bin",
                                                   "/usr/lib/ISOLINUX/isolinux.bin"};
};

// The job options the image reads.
struct MkisofsOptions {
  std::string bootImage;  // relative to the data directory; empty: none
  bool HFS = false;
  bool Joliet = true;
  bool RockRidge = true;
  std::string volumeID;
  bool blankTOC = false;
  bool hideContents = false;
};

// What the tool is started for.
enum class MkisofsOutput {
  kMeasure,    // "-print-size" first: only the size, no image
  kImageFile,  // "-o" and the writer's image file
  kStream,     // the image on standard output (createImage, writing on the fly)
};

struct MkisofsJob {
  MkisofsSettings settings;
  MkisofsOptions options;
  MediumState medium;          // medium type and session figures of the writer
  std::string dataDirectory;   // the session's data track; mkisofs runs in it
  std::string deviceArgument;  // the writer's cdrecord device (for "-M")
  std::string imageFile;       // the writer's image file (for kImageFile)
  MkisofsOutput output = MkisofsOutput::kStream;
  std::string ownerId;
  time_t jobStart = 0;         // the publisher's date
  time_t now = 0;              // the volume id of a job without one
  std::string serverIdentity;  // "TAVserver Pro 1.0.0": program, edition, version
  // The connection's job label (the write-protection key in front); none
  // leaves the text as it is.
  std::function<std::string(std::string_view)> jobLabel;
  std::string childLogPath;    // the run's own log file (Process::setLogFile)
};

struct MkisofsCommand {
  std::vector<std::string> args;  // without the program path
  // The volume id as the option keeps it afterwards (the time when it was
  // empty, ":" replaced with HFS), uncut.
  std::string volumeID;
  // The image on standard output must never share a pipe with the tool's
  // messages; the other runs read everything from one pipe.
  bool separateErrorOutput = false;
};

// The arguments in their order. Throws "Boot folder %s is a symbolic link"
// when the session's isolinux folder with its isolinux.cfg (or the boot
// folder above it) is a link: its boot loader would be written outside the
// session.
MkisofsCommand mkisofsCommand(const MkisofsJob& job);

// The volume id as the option keeps it once an image is made: the job's
// `now` when the option is empty, ":" replaced with HFS; uncut.
std::string mkisofsVolumeID(const MkisofsJob& job);

// True when the multi-session figures must be read (msinfo) before the
// command is built: a CD-R not known to be blank whose figures are unknown.
bool mkisofsNeedsSessionFigures(const MediumState& medium);

// The server's environment for the tool, with both start-up file variables
// pointing at /dev/null, so a ".mkisofsrc" uploaded into the session (its
// working directory) changes nothing.
std::vector<std::string> mkisofsEnvironment();

// Adds the command's arguments to `process` (whose program the caller
// chose), gives it the environment above and the job's child log file,
// logs the command line and starts it in the data directory, with separate
// error output as the command says. Throws the Process errors.
void startMkisofs(Process& process, const MkisofsJob& job, const MkisofsCommand& command);

// Every word between blanks and tabs of a free-form "...Args" setting, as
// Process::addArgs splits it, appended to `args`.
void addWords(std::vector<std::string>& args, std::string_view words);

// The text cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cutText(std::string_view text, size_t limit);

}  // namespace tav
