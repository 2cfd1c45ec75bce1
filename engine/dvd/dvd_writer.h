// Writing a session, or a copy of a master disc, onto a DVD with
// growisofs: formatting first when the medium needs it, the growisofs command line, its line rules (errors,
// lead-out, the multi-session echo, progress rebased to the session) and up
// to three runs while the drive cannot be opened. Runs on the thread that
// holds the writer; GrowisofsLines is a plain value for one run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/jobs/burn_request.h"
#include "engine/queues/reservation.h"
#include "process/medium_state.h"

namespace tav {

// What decides growisofs's command line besides the mkisofs arguments.
struct GrowisofsInput {
  std::string rawDevice;     // the writer's raw device
  // Written as it is ("dev=source"): a file, or a copy's master drive (its
  // raw device); empty: the mkisofs image.
  std::string source;
  bool blankTOC = false;
  bool format = false;
  bool mediumBlank = false;  // the medium's blank flag is 1
  bool dryRun = false;       // laserOff, or the laser switched off
  bool overburn = false;
  int speed = 0;
  bool dvdVideo = false;     // DVDVideo asked for and a VIDEO_TS folder there
  std::vector<std::string> mkisofsArgs;
};

// The arguments (without the program) of growisofs: a data session's image
// made by mkisofs, or a file or master drive written as it is (always from
// the start).
std::vector<std::string> growisofsCommand(const GrowisofsInput& input);

// The line rules of one writing run. The figures go into `medium`; what the
// client is told comes back from `apply` as a HINT text.
class GrowisofsLines {
 public:
  // `sourceDevice`: a copy's master drive, whose open failures name it
  // rather than the writer.
  GrowisofsLines(MediumState& medium, std::string rawDevice, std::string sourceDevice = "");
  // The HINT text the line gives, if any. Throws "unable to open <device>",
  // the whole line of an aborting ":-(" and of "use -Z".
  std::optional<std::string> apply(std::string_view line);
  bool leadOut() const { return leadOut_; }
  bool reloadedTray() const { return reloadedTray_; }
  int percentage() const { return percentage_; }
  int imageSizeKB() const { return imageSizeKB_; }
  const std::string& errorText() const { return errorText_; }
  // "capacity T C R" in KB, when the lines have ended.
  std::string capacity() const;

 private:
  std::optional<std::string> percent(double value);
  std::optional<std::string> numbered(std::string_view line);

  MediumState& medium_;
  std::string rawDevice_;
  std::string sourceDevice_;
  std::string errorText_;
  double base_ = 0;
  bool leadOut_ = false;
  bool reloadedTray_ = false;
  int percentage_ = 0;
  int imageSizeKB_ = 0;
};

// The failure a growisofs result stands for: none for 0, else "growisofs
// [<error text>]" or "growisofs failed". growisofs exits with 128 + errno
// before writing and with the errno while writing, so every non-zero
// result is a failure.
std::optional<std::string> growisofsFailure(int result, const std::string& errorText);

// The DVD writing of a data session: formatBeforeWriting, then growisofs
// (again while it cannot open the drive, three runs in all). Clears
// `reloadBeforeVerify` when growisofs reloaded the tray. Throws the
// formatting's and growisofs's errors, "growisofs timeout".
void writeDvdSession(Reservation& reservation, const BurnRequest& request, bool& reloadBeforeVerify);

// The DVD copy of the master in `master`'s drive onto the writer's medium:
// the same formatting and runs, growisofs reading the master's raw device
// ("-Z writer=master"); the master's entry shows the percentage too.
void writeDvdCopy(Reservation& writer, Reservation& master, bool& reloadBeforeVerify);

}  // namespace tav
