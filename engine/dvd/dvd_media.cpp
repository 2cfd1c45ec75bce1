/*
 * Runs the dvd+rw tools on a reserved writer and turns their output into the writer's entry,
 * progress hints for the client and exceptions. Each run starts its tool, passes the lines through
 * a lambda that keeps flags or the first complaint, and asks for the exit code afterwards. The
 * medium type and blank flag stored by the mediainfo run decide whether formatBeforeWriting
 * formats, so that run has to come first. The checks on which DVD media the writers support use
 * the settings alone and start no tool.
 */
#include "engine/dvd/dvd_media.h"

#include <array>
#include <cstdlib>

#include "engine/private_directory.h"
#include "engine/tool_lines.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "process/process.h"

namespace tav {

namespace {

constexpr int kToolTimeoutSeconds = 120;
// Counted in blocks of 2048 bytes, 4700372992 bytes in all. Blanking reports this size without
// asking the disc.
constexpr int kDvdBlocks = 2295104;
// Exit codes of dvd+rw-mediainfo with a result of their own; other non-zero codes count as a
// failed run.
constexpr int kNoMediumResult = 251;
constexpr int kNotADvdResult = 252;

// The order of the table matters: "DVD-R" is also part of "DVD-RW", so the longer marker has to
// come first. The DVD+R and DVD+RW markers include the code before the name, so a DVD+R listed
// under another code does not match.
struct MountedMedia {
  const char* marker;
  const char* type;
};
// The first marker a "Mounted Media:" line contains names the medium.
constexpr std::array<MountedMedia, 5> kMountedMedia{{
    {"1Ah, DVD+RW", "DVD+RW"},
    {"1Bh, DVD+R", "DVD+R"},
    {"DVD-RAM", "DVD-RAM"},
    {"DVD-RW", "DVD-RW"},
    {"DVD-R", "DVD-R"},
}};

// Resets the entry before the tool starts, so that the progress of an earlier run is not shown
// under the new state.
void startRun(Reservation& reservation, int state) {
  WriterState& entry = reservation.entry();
  entry.fifo = 100;
  entry.percentage = 0;
  entry.state = state;
  entry.writeStart = reservation.engine().clock().now();
}

// The client gets the fraction and the entry the truncated figure: 42.7 is sent as "percentDone
// 42.700000" and stored as 42.
void sendPercent(Reservation& reservation, double percent) {
  reservation.client().notifyText("HINT", formatText(64, "percentDone %f", percent));
  reservation.entry().percentage = static_cast<int>(percent);
}

}  // namespace

std::string getSupportedMedia(const std::vector<WriterRecord>& writers) {
  std::string text;
  for (const WriterRecord& writer : writers) {
    for (DriveMedium medium : {DriveMedium::kDvdR, DriveMedium::kDvdRw, DriveMedium::kDvdPlusR, DriveMedium::kDvdPlusRw}) {
      if (writer.speed(medium) != 0) text += std::string(driveMediumName(medium)) + " ";
    }
  }
  Log::instance().logf(kLogToolOutput, "getSupportedMedia(): <%s>", text.c_str());
  // Every name was added with a space after it; the last one goes here. The check is needed
  // because pop_back on an empty string is undefined.
  if (!text.empty()) text.pop_back();
  return text;
}

void requireFeature(const EngineSettings& settings, std::string_view name) {
  std::string medium(name);
  if (!settings.DVDSupport) throw Exception(medium + " support disabled!");
  // The added spaces make this a comparison of whole names: "DVD-R " is not found in "DVD-RW ", so
  // a rewritable speed alone does not count as DVD-R support.
  if ((getSupportedMedia(settings.writers) + " ").find(medium + " ") != std::string::npos) return;
  throw Exception("No " + medium + " writer available!");
}

std::string mountedMediaType(std::string_view line) {
  for (const MountedMedia& media : kMountedMedia) {
    if (line.find(media.marker) != std::string_view::npos) return media.type;
  }
  return "";
}

MediaInfo run_DVDplusRW_mediainfo(Reservation& reservation) {
  Log::instance().log(kLogCommand, "ServerPro::run_DVDplusRW_mediainfo");
  MediumState& medium = reservation.entry().medium;
  medium.mediumType.clear();
  std::unique_ptr<Process> tool =
      startTool(reservation, reservation.engine().settings().mediainfoPath, {reservation.writer().rawDevice});
  bool blank = false;
  bool trackStateSeen = false;
  // Gathered locally and stored only after exit code 0, so a run that breaks off leaves the type
  // empty.
  std::string type;
  readToolLines(*tool, "run_DVDplusRW_mediainfo", kToolTimeoutSeconds, [&](std::string_view line) {
    if (line.find("Mounted Media:") != std::string_view::npos) {
      type = mountedMediaType(line);
      // Double-layer discs and DVD-ROMs are none of the writable types;
      // they keep their own name, so that no job takes them for one.
      if (type.empty()) {
        // For example "Mounted Media: 2Bh, DVD+R Double Layer" matches no marker and gives "DVD+R
        // Double Layer".
        size_t comma = line.find(", ");
        type = comma == std::string_view::npos ? "unknown" : std::string(line.substr(comma + 2));
      }
    }
    if (line.find("Disc status:") != std::string_view::npos && line.find("blank") != std::string_view::npos) {
      blank = true;
    }
    // Only the first track decides: a disc with data can list a blank track after it, which must
    // not make the whole disc count as blank.
    if (!trackStateSeen && line.find("Track State:") != std::string_view::npos) {
      trackStateSeen = true;
      if (line.find("blank") != std::string_view::npos) blank = true;
    }
  });
  int result = tool->getResult();
  if (result == kNotADvdResult) return MediaInfo::kCd;
  if (result != 0) {
    Log::instance().logf(kLogError, "result of dvd+rw-mediainfo = %d", result);
    reservation.publish();
    return result == kNoMediumResult ? MediaInfo::kNoMedium : MediaInfo::kFailed;
  }
  medium.mediumType = type;
  medium.blank = blank ? 1 : 0;
  reservation.publish();
  // Exit code 0 without a "Mounted Media:" line still leaves the medium unnamed, so it is reported
  // as a failure.
  return type.empty() ? MediaInfo::kFailed : MediaInfo::kDvd;
}

void run_DVDplusRW_format(Reservation& reservation, bool force) {
  startRun(reservation, kWriterWriting);
  reservation.client().notifyText("HINT", "dvd-format started");
  Log::instance().log(kLogCommand, "ServerPro::run_DVDplusRW_format");
  std::vector<std::string> args;
  if (force) args.push_back("-force");
  // Only with -gui does it print its progress as lines.
  args.push_back("-gui");
  args.push_back(reservation.writer().rawDevice);
  std::unique_ptr<Process> tool = startTool(reservation, reservation.engine().settings().formatPath, args);
  std::string complaint;
  readToolLines(*tool, "run_DVDplusRW_format", kToolTimeoutSeconds, [&](std::string_view line) {
    reservation.client().notifyText("MKISOFS", line);
    constexpr std::string_view kProgress = "* formatting ";
    if (line.starts_with(kProgress)) {
      std::string figure(line.substr(kProgress.size()));
      char* end = nullptr;
      double percent = std::strtod(figure.c_str(), &end);
      // A line without a figure is skipped; strtod would give 0 for it and throw the progress back
      // to the start.
      if (end != figure.c_str()) sendPercent(reservation, percent);
    } else if (line.starts_with(":-( ") && complaint.empty()) {
      // The first complaint is kept, since later ones may only follow from it; substr(4) drops the
      // ":-( " mark.
      complaint = line.substr(4);
    }
  });
  int result = tool->getResult();
  if (result != 0) Log::instance().logf(kLogError, "result of dvd+rw-format = %d", result);
  // The complaint is checked before the exit code because it can come with exit code 0, and it
  // tells the client more than the bare failure.
  if (!complaint.empty()) throw Exception("dvd+rw-format [" + complaint + "]");
  if (result != 0) throw Exception("dvd+rw-format failed");
}

void formatBeforeWriting(Reservation& reservation) {
  // Relies on the type and blank flag of the last mediainfo run; with the type cleared, only the
  // job's own format option leads to formatting.
  const MediumState& medium = reservation.entry().medium;
  if (reservation.client().options().format) {
    run_DVDplusRW_format(reservation, true);
  } else if (medium.blank == 1 && (medium.mediumType == "DVD+RW" || medium.mediumType == "DVD-RW")) {
    run_DVDplusRW_format(reservation, false);
  }
}

bool blanksWithGrowisofs(std::string_view medium) { return medium == "DVD-RW" || medium == "DVD+RW"; }

// Integer arithmetic, so the result is a whole percentage: "1048576000/4700372992" becomes 1024000
// * 100 / 4590208 = 22. Lines without the number, slash, number form give nullopt, and so do
// totals below 1024, which would divide by zero. The line is copied first because strtoll needs a
// terminated string.
std::optional<double> growisofsPercent(std::string_view line) {
  std::string text(line);
  char* end = nullptr;
  long long written = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '/') return std::nullopt;
  const char* totalText = end + 1;
  long long total = std::strtoll(totalText, &end, 10);
  if (end == totalText || total <= 0 || total / 1024 == 0) return std::nullopt;
  return static_cast<double>(written / 1024 * 100 / (total / 1024));
}

void run_DVDplusRWBlank(Reservation& reservation, std::string_view type) {
  startRun(reservation, kWriterBlanking);
  MediumState& medium = reservation.entry().medium;
  medium.blocksTotal = kDvdBlocks;
  medium.blocksCurrent = kDvdBlocks;
  JobClient& client = reservation.client();
  client.notifyText("HINT", "growisofs started");
  Log::instance().logf(kLogCommand, "DVDplusRW::run_cdrecordBlank %.*s", static_cast<int>(type.size()), type.data());
  const std::string& device = reservation.writer().rawDevice;
  // An empty file system needs an empty directory that stays empty.
  std::optional<PrivateDirectory> empty;
  std::vector<std::string> args = {"-Z"};
  if (type == "all") {
    args.push_back(device + "=/dev/zero");
  } else {
    // Held by the optional declared before the tool, so the directory is removed only after the
    // Process is gone, also when an exception leaves the function.
    empty.emplace("TAVserver-blank");
    args.push_back(device);
    args.push_back(empty->path());
  }
  args.push_back("-use-the-force-luke");
  // Either the job's option or the server's laser setting is enough to make this a dry run.
  if (client.options().laserOff || !reservation.engine().settings().burn.cdrecord.laser) args.push_back("-dry-run");
  // Without a speed of at least 1 the choice is left to growisofs.
  if (client.options().speed >= 1) args.push_back("-speed=" + std::to_string(client.options().speed));
  std::unique_ptr<Process> tool = startTool(reservation, reservation.engine().settings().growisofsPath, args);
  std::string complaint;
  readToolLines(*tool, "growisofs", kToolTimeoutSeconds, [&](std::string_view line) {
    client.notifyText("MKISOFS", line);
    if (std::optional<double> percent = growisofsPercent(line)) {
      sendPercent(reservation, *percent);
    } else if ((line.starts_with(":-( ") || line.starts_with(":-[ ")) && complaint.empty()) {
      // Both marks are four characters long, so the same cut fits either.
      complaint = line.substr(4);
    }
  });
  int result = tool->getResult();
  // Published before the result is judged, so the entry also goes out after a failed run. The
  // blank flag changes only after success and needs the second publish below.
  reservation.publish();
  // growisofs exits with 128 + errno before writing and with the errno
  // while writing: every non-zero result is a failure.
  if (result != 0) {
    Log::instance().logf(kLogError, "result of growisofs = %d", result);
    throw Exception(complaint.empty() ? std::string("growisofs failed") : "growisofs [" + complaint + "]");
  }
  medium.blank = 1;
  reservation.publish();
}

}  // namespace tav
