/*
 * Writes a session onto a DVD by running growisofs and interpreting its output line by line.
 * writeDvdSession formats first where needed and then calls runGrowisofs, which fills a
 * GrowisofsInput, has growisofsCommand turn it into arguments and passes the printed lines through
 * a GrowisofsLines. That object changes the reservation's MediumState directly and hands back
 * hints for the client. Errors take two ways: an exception from apply ends the run at once, while
 * a remembered complaint matters only when the exit result is not 0.
 */
#include "engine/dvd_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/files.h"
#include "engine/cd_image.h"
#include "engine/cdrecord_args.h"
#include "engine/dvd_media.h"
#include "engine/mkisofs_args.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "log/log.h"
#include "process/process.h"

namespace tav {

namespace {

constexpr int kDvdBlocks = 2295104;
// Both limits apply to the wait for the next line, not to the whole run. Closing a disc can go on
// for minutes without output, hence the longer second one.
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
  input.dryRun = options.laserOff || !reservation.engine().settings().laser;
  input.overburn = options.overburn;
  input.speed = options.speed;
  // The option alone is not enough; the folder has to exist. For an image file the path names no
  // directory, so this stays false.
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
    // Leaves out an inherited MKISOFS entry, so that the one appended below is the only one and no
    // lookup can find the old path.
    if (entry.rfind("MKISOFS=", 0) != 0) environment.push_back(std::move(entry));
  }
  environment.push_back("MKISOFS=" + mkisofsPath);
  return environment;
}

// One growisofs run. Its mkisofs arguments end in ".", so it runs in the
// session's data directory.
void runGrowisofs(Reservation& reservation, const BurnRequest& request, bool& reloadBeforeVerify) {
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
  // The request must have at least one track, since front() of an empty vector is undefined.
  const std::string& source = request.tracks.front();
  Log::instance().log(kLogCommand, "ServerPro::growisofs " + source);

  // A data session's image comes from mkisofs, whose arguments end in ".":
  // growisofs then runs in the data directory. Any other first track is
  // written as it is, named by its absolute path.
  std::string workingDirectory;
  GrowisofsInput input;
  if (firstTrackKind(source) == FirstTrack::kDataDirectory) {
    MkisofsJob image = mkisofsJobFor(reservation.job(), request, &reservation, MkisofsOutput::kStream);
    workingDirectory = image.dataDirectory;
    input = growisofsInputFor(reservation, mkisofsCommand(image).args, workingDirectory);
  } else {
    input = growisofsInputFor(reservation, {}, source);
    input.source = source;
  }
  std::vector<std::string> args = growisofsCommand(input);
  Process tool(engine.settings().growisofsPath, engine.processServices());
  for (const std::string& arg : args) tool.addArg(arg);
  tool.setEnvironment(growisofsEnvironment(engine.settings().burn.mkisofsPath));
  tool.setLogFile(client.childLogPath());
  tool.logCommandLine();
  tool.start(workingDirectory);
  tool.closeInput();

  // Made anew for each run, so the error text, lead-out flag and percentage base of a failed
  // attempt do not reach the next one.
  GrowisofsLines lines(medium, reservation.writer().rawDevice);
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
        // This text does not begin with "unable to open", so writeDvdSession passes it on instead
        // of starting another run.
        throw Exception("growisofs timeout");
      }
      if (!line) break;
      // Sent before the line is interpreted, so the client also sees a line on which apply throws.
      client.notifyText("MKISOFS", *line);
      std::optional<std::string> hint = lines.apply(*line);
      if (lines.leadOut()) entry.state = kWriterFixating;
      entry.percentage = lines.percentage();
      if (hint) client.notifyText("HINT", *hint);
    }
  } catch (...) {
    // Publishes the figures reached so far, so that an aborted run shows how much was written.
    reservation.publish();
    throw;
  }
  // The flag is only ever cleared here: a tray that growisofs has reloaded needs no second reload,
  // and otherwise the caller's choice stands.
  if (lines.reloadedTray()) reloadBeforeVerify = false;
  // 0 means that no "extents written" line came; the entry then keeps its earlier size.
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

}  // namespace

std::vector<std::string> growisofsCommand(const GrowisofsInput& input) {
  std::vector<std::string> args;
  // -Z starts the disc from the beginning and -M adds a session to what is there. A source file
  // uses -Z whatever the medium's state.
  bool fromStart = input.blankTOC || input.format || input.mediumBlank || !input.source.empty();
  args.push_back(fromStart ? "-Z" : "-M");
  args.push_back(input.source.empty() ? input.rawDevice : input.rawDevice + "=" + input.source);
  // "tty" goes along only with the two options by which the client gives up the old contents. A
  // blank medium or a source file also gets -Z, but without it.
  args.push_back(input.blankTOC || input.format ? "-use-the-force-luke=notray,tty" : "-use-the-force-luke=notray");
  if (input.dryRun) args.push_back("-dry-run");
  if (input.overburn) args.push_back("-overburn");
  if (input.speed >= 1) args.push_back("-speed=" + std::to_string(input.speed));
  if (input.dvdVideo) args.push_back("-dvd-video");
  // These come last because growisofs hands them to mkisofs, and they end with the directory to
  // read.
  args.insert(args.end(), input.mkisofsArgs.begin(), input.mkisofsArgs.end());
  return args;
}

// Keeps a reference to the medium, which must outlive this object.
GrowisofsLines::GrowisofsLines(MediumState& medium, std::string rawDevice)
    : medium_(medium), rawDevice_(std::move(rawDevice)) {}

std::optional<std::string> GrowisofsLines::percent(double value) {
  percentage_ = static_cast<int>(value);
  return formatText(64, "percentDone %f", value);
}

std::optional<std::string> GrowisofsLines::apply(std::string_view line) {
  // Has to precede the general ":-( " rule, which would merely remember the line. The thrown text
  // begins with "unable to open", the prefix writeDvdSession looks for before it tries again.
  if (line.starts_with(":-( unable to open64(") || (line.starts_with(":-( \"") && contains(line, "unexpected errno"))) {
    throw Exception("unable to open " + rawDevice_);
  }
  if (line.starts_with(":-(") && contains(line.substr(1), "aborting...")) throw Exception(std::string(line));
  if (line.starts_with(":-( ") || line.starts_with(":-[ ")) {
    // A later complaint replaces an earlier one, so the last one is reported.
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
    // Several closing steps may be announced in one run; only the first sends "fixating" and sets
    // the percentage back to 0.
    if (leadOut_) return std::nullopt;
    leadOut_ = true;
    percentage_ = 0;
    return std::string("fixating");
  }
  if (size_t at = line.find(" -C "); at != std::string_view::npos) {
    int a = 0;
    int b = 0;
    if (std::sscanf(std::string(line.substr(at + 4)).c_str(), "%d,%d", &a, &b) == 2) {
      // The second number is where the new session begins, in blocks of 2048 bytes. "-C 16,51200"
      // leaves 2295104 - 51200 = 2243904 blocks, and the log shows 51200 / 512 = 100 MB in use.
      medium_.blocksCurrent = medium_.blocksTotal - b;
      // A negative base tells numbered() to take the next percentage as its zero point. Without
      // this echo the base stays 0 and percentages pass unchanged.
      base_ = -1;
      Log::instance().logf(kLogConnection, "%d MB already in use", b / 512);
      return std::nullopt;
    }
  }
  long long written = 0;
  long long total = 0;
  if (std::sscanf(std::string(line).c_str(), "%lld/%lld", &written, &total) == 2 && total > 0) {
    // The line counts bytes: 2097152 written are 1024 blocks fewer remaining.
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
  // Must be tested before the plain blank below, which also matches this text. An extent is 2 KB,
  // so 1000 extents give an image of 2000 KB.
  if (rest.starts_with(" extents written")) {
    imageSizeKB_ = static_cast<int>(2 * n);
    medium_.blocksRemaining = static_cast<int>(medium_.blocksTotal - n);
    Log::instance().logf(kLogConnection, "mkisofs extentsWritten = %d MB", imageSizeKB_ / 1024);
    return std::string("percentDone 100");
  }
  if (rest.starts_with(" ")) return formatText(64, "KByte %ld", 2 * n);
  // strtol stopped at the decimal point, so the whole text is read again as a fraction.
  if (rest.starts_with(".")) {
    double p = std::strtod(text.c_str(), nullptr);
    if (base_ < 0) base_ = p;
    // Stretches the rest of the range to 0 to 100: with a base of 60, a figure of 80 gives 20 *
    // 100 / 40 = 50. A base of 100 would divide by zero, so the figure is then sent as it is.
    return percent(base_ < 100 ? (p - base_) * 100 / (100 - base_) : p);
  }
  return std::nullopt;
}

std::string GrowisofsLines::capacity() const {
  // Doubling turns 2048-byte blocks into KB, in long long so that it cannot overflow an int.
  return formatText(96, "capacity %lld %lld %lld", 2LL * medium_.blocksTotal, 2LL * medium_.blocksCurrent,
                    2LL * medium_.blocksRemaining);
}

std::optional<std::string> growisofsFailure(int result, const std::string& errorText) {
  if (result == 0) return std::nullopt;
  if (!errorText.empty()) return "growisofs [" + errorText + "]";
  return std::string("growisofs failed");
}

void writeDvdSession(Reservation& reservation, const BurnRequest& request, bool& reloadBeforeVerify) {
  formatBeforeWriting(reservation);
  for (int run = 1;; ++run) {
    try {
      runGrowisofs(reservation, request, reloadBeforeVerify);
      return;
    } catch (const Exception& e) {
      // Only a drive that could not be opened is worth another run, and the third failure is
      // passed on. Formatting stands outside the loop, so it is not repeated.
      if (run >= kOpenAttempts || e.message().rfind("unable to open", 0) != 0) throw;
      Log::instance().log(kLogError, e.message());
    }
  }
}

}  // namespace tav
