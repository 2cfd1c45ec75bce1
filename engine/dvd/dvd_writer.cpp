#include "engine/dvd/dvd_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "foundation/files.h"
#include "engine/image/cd_image.h"
#include "engine/cd/cdrecord_args.h"
#include "engine/dvd/dvd_media.h"
#include "engine/image/mkisofs_args.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "log/log.h"
#include "process/process.h"

namespace tav {

namespace {

constexpr int kDvdBlocks = 2295104;
constexpr int kLineTimeoutSeconds = 120;
constexpr int kLeadOutTimeoutSeconds = 300;
constexpr int kOpenAttempts = 3;

bool hasVideoFolder(const std::string& dataDirectory) {
  return isDirectory(dataDirectory + "/VIDEO_TS") || isDirectory(dataDirectory + "/video_ts");
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

GrowisofsInput growisofsInputFor(Reservation& reservation, const std::vector<std::string>& mkisofsArgs,
                                 const std::string& dataDirectory) {
  const JobOptions& options = reservation.client().options();
  GrowisofsInput input;
  input.rawDevice = reservation.writer().rawDevice;
  input.blankTOC = options.blankTOC;
  input.format = options.format;
  input.mediumBlank = reservation.entry().medium.blank == 1;
  input.dryRun = options.laserOff || !reservation.engine().settings().burn.cdrecord.laser;
  input.overburn = options.overburn;
  input.speed = options.speed;
  input.dvdVideo = options.DVDVideo && hasVideoFolder(dataDirectory);
  input.mkisofsArgs = mkisofsArgs;
  return input;
}

// growisofs runs mkisofs itself: the mkisofs path reaches it through the
// child's own environment, never through the daemon's, which other
// threads read while they start their children.
std::vector<std::string> growisofsEnvironment(const std::string& mkisofsPath) {
  std::vector<std::string> environment;
  for (std::string& entry : mkisofsEnvironment()) {
    if (entry.rfind("MKISOFS=", 0) != 0) environment.push_back(std::move(entry));
  }
  environment.push_back("MKISOFS=" + mkisofsPath);
  return environment;
}

// What one growisofs run writes, made once the entry shows the run.
struct GrowisofsRun {
  GrowisofsInput input;
  std::string workingDirectory;  // empty: the daemon's own, which growisofs then never reads
  std::string sourceDevice;      // a copy's master drive, whose open failures name it
  WriterState* master = nullptr;  // a copy's master drive: its entry follows the progress
};

// A data session's image comes from mkisofs, whose arguments end in ".":
// growisofs then runs in the data directory. Any other first track is
// written as it is, named by its absolute path.
GrowisofsRun sessionRun(Reservation& reservation, const BurnRequest& request) {
  const std::string& source = request.tracks.front();
  GrowisofsRun run;
  if (firstTrackKind(source) == FirstTrack::kDataDirectory) {
    MkisofsJob image = mkisofsJobFor(reservation.job(), request, &reservation, MkisofsOutput::kStream);
    run.workingDirectory = image.dataDirectory;
    run.input = growisofsInputFor(reservation, mkisofsCommand(image).args, run.workingDirectory);
  } else {
    run.input = growisofsInputFor(reservation, {}, source);
    run.input.source = source;
  }
  return run;
}

// A copy reads the master drive's raw device itself; there is no first
// track, so no video folder either.
GrowisofsRun copyRun(Reservation& writer, Reservation& master) {
  GrowisofsRun run;
  run.input = growisofsInputFor(writer, {}, "");
  run.input.dvdVideo = false;
  run.input.source = master.writer().rawDevice;
  run.sourceDevice = master.writer().rawDevice;
  run.master = &master.entry();
  return run;
}

// One growisofs run of what `plan` makes; `source` names it in the log.
void runGrowisofs(Reservation& reservation, const std::string& source, const std::function<GrowisofsRun()>& plan,
                  bool& reloadBeforeVerify) {
  WriterEngine& engine = reservation.engine();
  JobClient& client = reservation.client();
  WriterState& entry = reservation.entry();
  MediumState& medium = entry.medium;
  entry.fifo = 100;
  entry.percentage = 0;
  entry.state = kWriterWriting;
  medium.blocksTotal = kDvdBlocks;
  medium.blocksCurrent = kDvdBlocks;
  // Nothing is written until growisofs says so: a run that fails before
  // its first progress line leaves 0 bytes in the history, not the disc.
  medium.blocksRemaining = kDvdBlocks;
  entry.writeStart = engine.clock().now();
  client.notifyText("HINT", "growisofs started");
  Log::instance().log(kLogCommand, "ServerPro::growisofs " + source);

  GrowisofsRun run = plan();
  std::vector<std::string> args = growisofsCommand(run.input);
  Process tool(engine.settings().growisofsPath, engine.processServices());
  for (const std::string& arg : args) tool.addArg(arg);
  tool.setEnvironment(growisofsEnvironment(engine.settings().burn.mkisofsPath));
  tool.setLogFile(client.childLogPath());
  tool.logCommandLine();
  tool.start(run.workingDirectory);
  tool.closeInput();

  GrowisofsLines lines(medium, reservation.writer().rawDevice, run.sourceDevice);
  try {
    for (;;) {
      std::optional<std::string_view> line;
      try {
        line = tool.readLine(lines.leadOut() ? kLeadOutTimeoutSeconds : kLineTimeoutSeconds);
      } catch (const Exception& e) {
        if (e.message() != "timeout") throw;
        // Also during the lead-out: a disc whose lead-out never ended is
        // no written disc.
        tool.terminate();
        throw Exception("growisofs timeout");
      }
      if (!line) break;
      client.notifyText("MKISOFS", *line);
      std::optional<std::string> hint = lines.apply(*line);
      if (lines.leadOut()) entry.state = kWriterFixating;
      entry.percentage = lines.percentage();
      if (run.master != nullptr) run.master->percentage = lines.percentage();
      if (hint) client.notifyText("HINT", *hint);
    }
  } catch (...) {
    reservation.publish();
    throw;
  }
  if (lines.reloadedTray()) reloadBeforeVerify = false;
  if (lines.imageSizeKB() > 0) entry.imageSizeKB = lines.imageSizeKB();
  client.notifyText("HINT", lines.capacity());
  Log::instance().logf(kLogDetail, "blocks0 = %d, blocks1 = %d, blocks2 = %d", medium.blocksTotal, medium.blocksCurrent,
                       medium.blocksRemaining);
  int result = tool.getResult();
  reservation.publish();
  if (std::optional<std::string> failure = growisofsFailure(result, lines.errorText())) {
    Log::instance().logf(kLogError, "result of growisofs = %d", result);
    throw Exception(*failure);
  }
  medium.blank = 0;
  reservation.publish();
}

// Formatting when the medium needs it, then growisofs: again while it
// cannot open a drive, three runs in all.
void formatAndWrite(Reservation& reservation, const std::function<void()>& writeOnce) {
  formatBeforeWriting(reservation);
  for (int run = 1;; ++run) {
    try {
      writeOnce();
      return;
    } catch (const Exception& e) {
      if (run >= kOpenAttempts || e.message().rfind("unable to open", 0) != 0) throw;
      Log::instance().log(kLogError, e.message());
    }
  }
}

}  // namespace

std::vector<std::string> growisofsCommand(const GrowisofsInput& input) {
  std::vector<std::string> args;
  bool fromStart = input.blankTOC || input.format || input.mediumBlank || !input.source.empty();
  args.push_back(fromStart ? "-Z" : "-M");
  args.push_back(input.source.empty() ? input.rawDevice : input.rawDevice + "=" + input.source);
  args.push_back(input.blankTOC || input.format ? "-use-the-force-luke=notray,tty" : "-use-the-force-luke=notray");
  if (input.dryRun) args.push_back("-dry-run");
  if (input.overburn) args.push_back("-overburn");
  if (input.speed >= 1) args.push_back("-speed=" + std::to_string(input.speed));
  if (input.dvdVideo) args.push_back("-dvd-video");
  args.insert(args.end(), input.mkisofsArgs.begin(), input.mkisofsArgs.end());
  return args;
}

GrowisofsLines::GrowisofsLines(MediumState& medium, std::string rawDevice, std::string sourceDevice)
    : medium_(medium), rawDevice_(std::move(rawDevice)), sourceDevice_(std::move(sourceDevice)) {}

std::optional<std::string> GrowisofsLines::percent(double value) {
  percentage_ = static_cast<int>(value);
  return formatText(64, "percentDone %f", value);
}

std::optional<std::string> GrowisofsLines::apply(std::string_view line) {
  // A master that cannot be read is no fault of the writer.
  if (!sourceDevice_.empty() && line.starts_with(":-( unable to open64(\"" + sourceDevice_ + "\"")) {
    throw Exception("unable to open " + sourceDevice_);
  }
  if (line.starts_with(":-( unable to open64(") || (line.starts_with(":-( \"") && contains(line, "unexpected errno"))) {
    throw Exception("unable to open " + rawDevice_);
  }
  if (line.starts_with(":-(") && contains(line.substr(1), "aborting...")) throw Exception(std::string(line));
  if (line.starts_with(":-( ") || line.starts_with(":-[ ")) {
    errorText_ = line.substr(4);
    return std::nullopt;
  }
  if (line.starts_with("FATAL: ")) {
    errorText_ = line.substr(7);
    return std::nullopt;
  }
  if (contains(line, "you most likely want to use -Z option")) throw Exception(std::string(line));
  if (contains(line, "reloading tray")) reloadedTray_ = true;
  if (contains(line, "writing lead-out") || contains(line, "closing session") || contains(line, "closing track") ||
      contains(line, "updating RMA")) {
    if (leadOut_) return std::nullopt;
    leadOut_ = true;
    percentage_ = 0;
    return std::string("fixating");
  }
  if (size_t at = line.find(" -C "); at != std::string_view::npos) {
    int a = 0;
    int b = 0;
    if (std::sscanf(std::string(line.substr(at + 4)).c_str(), "%d,%d", &a, &b) == 2) {
      medium_.blocksCurrent = medium_.blocksTotal - b;
      base_ = -1;
      Log::instance().logf(kLogConnection, "%d MB already in use", b / 512);
      return std::nullopt;
    }
  }
  long long written = 0;
  long long total = 0;
  // The summary counts what this run wrote; a short write prints no
  // progress line, so without it such a disc would be recorded as empty.
  if (std::sscanf(std::string(line).c_str(), "builtin_dd: %lld*2KB out", &written) == 1) {
    medium_.blocksRemaining = static_cast<int>(medium_.blocksCurrent - written);
    return std::nullopt;
  }
  if (std::sscanf(std::string(line).c_str(), "%lld/%lld", &written, &total) == 2 && total > 0) {
    medium_.blocksRemaining = static_cast<int>(medium_.blocksTotal - written / 2048);
    if (std::optional<double> p = growisofsPercent(line)) return percent(*p);
    return std::nullopt;
  }
  return numbered(line);
}

// The lines of mkisofs that begin with a number: extents, kilobytes and the
// percentage, the last rebased when a previous session is in the image.
std::optional<std::string> GrowisofsLines::numbered(std::string_view line) {
  std::string text(line);
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  std::string_view rest(end);
  if (rest.starts_with(" extents written")) {
    imageSizeKB_ = static_cast<int>(2 * n);
    medium_.blocksRemaining = static_cast<int>(medium_.blocksTotal - n);
    Log::instance().logf(kLogConnection, "mkisofs extentsWritten = %d MB", imageSizeKB_ / 1024);
    return std::string("percentDone 100");
  }
  if (rest.starts_with(" ")) return formatText(64, "KByte %ld", 2 * n);
  if (rest.starts_with(".")) {
    double p = std::strtod(text.c_str(), nullptr);
    if (base_ < 0) base_ = p;
    return percent(base_ < 100 ? (p - base_) * 100 / (100 - base_) : p);
  }
  return std::nullopt;
}

std::string GrowisofsLines::capacity() const {
  return formatText(96, "capacity %lld %lld %lld", 2LL * medium_.blocksTotal, 2LL * medium_.blocksCurrent,
                    2LL * medium_.blocksRemaining);
}

std::optional<std::string> growisofsFailure(int result, const std::string& errorText) {
  if (result == 0) return std::nullopt;
  if (!errorText.empty()) return "growisofs [" + errorText + "]";
  return std::string("growisofs failed");
}

void writeDvdSession(Reservation& reservation, const BurnRequest& request, bool& reloadBeforeVerify) {
  formatAndWrite(reservation, [&] {
    runGrowisofs(reservation, request.tracks.front(), [&] { return sessionRun(reservation, request); },
                 reloadBeforeVerify);
  });
}

void writeDvdCopy(Reservation& writer, Reservation& master, bool& reloadBeforeVerify) {
  formatAndWrite(writer, [&] {
    runGrowisofs(writer, "copy", [&] { return copyRun(writer, master); }, reloadBeforeVerify);
  });
}

}  // namespace tav
