/*
 * Runs one verifier command: either prints facts from a disc's volume descriptor or compares the
 * disc with the track it was written from. Both ways parse their number, have the opener open the
 * disc, and then drop root rights before they read the file system or resolve the track. That
 * order matters, since the device may need root while paths given by the user must be looked up
 * with the user's own rights. Results go to standard output, and failures leave as exceptions
 * through runHelperMain.
 */
#include "verify/verifier.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "foundation/exception.h"
#include "rootgate/arguments.h"
#include "rootgate/helper_main.h"
#include "rootgate/privilege.h"
#include "verify/comparison.h"
#include "verify/iso_reader.h"

namespace tav::verify {

namespace {

constexpr const char* kUsage =
    "usage: TAVverify maxSpeed=N FIRST-TRACK RAW-DEVICE | -readISOHeader START RAW-DEVICE";
constexpr uint64_t kMaxSector = 0x7FFFFFFF;
constexpr uint64_t kMaxSpeed = 1000;

// Standard output into a pipe is buffered in blocks; the flush lets the reading process see each
// line as soon as it is said.
void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) throw Exception("cannot find " + path);
  return buffer;
}

// The first track as the invoking user resolves it, inside the spool.
std::string checkedTrack(const std::string& track) {
  std::string spool = resolved(spoolRoot());
  std::string path = resolved(track);
  // Both paths are resolved, so a link or ".." that leads out of the spool is noticed. The "/" in
  // the comparison keeps out a neighbour such as /var/spool/TAVserver2, and the size test refuses
  // the spool directory itself.
  if (path.size() <= spool.size() + 1 || path.compare(0, spool.size() + 1, spool + "/") != 0) {
    throw Exception(track + " is not inside the spool directory " + spool);
  }
  return path;
}

// How mkisofs named the files: the server passes the words of its command
// line that decide it; without them, its one fixed word.
IsoNameRules nameRules() {
  const char* words = std::getenv(kMkisofsArgsVariable);
  std::vector<std::string> list;
  // Only an unset variable brings the default word. One that is set but empty gives no words, and
  // so the 8.3 rules of mkisofs alone.
  std::string_view text = words != nullptr ? words : "-full-iso9660-filenames";
  size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    size_t end = std::min(text.find_first_of(" \t", at), text.size());
    list.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return isoNameRules(list);
}

int readISOHeader(const std::vector<std::string>& args, const DiscOpener& opener) {
  std::optional<uint64_t> start = parseDecimal(args[1], kMaxSector);
  if (!start) throw Exception("the session start must be a decimal number");
  std::unique_ptr<DiscSource> disc = opener(args[2], 0);
  dropPrivileges();
  std::optional<VolumeDescriptor> volume = findVolumeDescriptor(*disc, static_cast<long>(*start) + 16);
  if (!volume) {
    // A disc without a file system (audio, raw data) is no failure here.
    say("no ISO 9660 file system");
    return kExitDone;
  }
  say("preparer ID = " + volume->preparerId);
  say("volume blocks = " + std::to_string(volume->volumeBlocks));
  return kExitDone;
}

int compare(const std::vector<std::string>& args, const DiscOpener& opener) {
  std::optional<std::string> speedText = valueOf(args[0], "maxSpeed");
  if (!speedText) throw UsageError("unexpected argument " + args[0]);
  std::optional<uint64_t> speed = parseDecimal(*speedText, kMaxSpeed);
  if (!speed) throw Exception("the speed must be a decimal number");
  std::unique_ptr<DiscSource> disc = opener(args[2], static_cast<int>(*speed));
  dropPrivileges();
  std::string track = checkedTrack(args[1]);
  std::string cancelFile = "/tmp/TAVcancel-" + std::to_string(::getpid());
  ComparisonOutput output;
  output.line = say;
  // The callback holds cancelFile by reference, which works because the comparison ends before
  // this function returns.
  output.cancelled = [&] {
    if (!cancelFileFound(cancelFile)) return false;
    // Honoured once: a later process of this pid must not find it.
    ::unlink(cancelFile.c_str());
    return true;
  };
  Comparison comparison(*disc, output, nameRules());
  struct stat st;
  if (::stat(track.c_str(), &st) != 0) throw Exception("cannot find " + track);
  int differences = S_ISDIR(st.st_mode) ? comparison.directory(track) : comparison.trackFile(track);
  if (differences == 0) return kExitDone;
  std::fprintf(stderr, "%d differences\n", differences);
  return kExitRefused;
}

}  // namespace

std::string spoolRoot() { return testRoot("SPOOLDIR", "/var/spool/TAVserver"); }

bool cancelFileFound(const std::string& path) {
  struct stat st;
  // lstat judges a link as a link; stat would follow it and report the file it points to.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

int runVerifier(const char* program, int argc, char** argv, const DiscOpener& opener) {
  return runHelperMain(program, kUsage, [&] {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The count is tested before anything else because both commands use args[0] to args[2]
    // unchecked.
    if (args.size() != 3) throw UsageError("three arguments are needed");
    if (args[0] == "-readISOHeader") return readISOHeader(args, opener);
    return compare(args, opener);
  });
}

}  // namespace tav::verify
