/*
 * Turns a job into the argument list for mkisofs and starts the tool with it. mkisofsCommand
 * appends the configured words first, then the boot, file-system, output, descriptor and
 * multi-session options, and the directories last. startMkisofs hands that list to the process
 * with a cleaned environment. Both need the same job: the final "." means the data directory only
 * because the process is started there.
 */
#include "engine/image/mkisofs_args.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "engine/image/isolinux_boot.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "process/process.h"

extern char** environ;

namespace tav {

namespace {

// This limit and the next are the ISO 9660 field lengths in bytes, not characters.
constexpr size_t kVolumeIdMax = 32;
constexpr size_t kDescriptorTextMax = 128;
constexpr off_t kHardDiskBootFrom = 10485760;
// Diskette images boot in floppy emulation, mkisofs's default.
constexpr off_t kDisketteSizes[] = {1228800, 1474560, 2949120};

// A prefix test, so "CD-RW" matches as well as "CD-R", while "DVD-R" does not.
bool isCdR(const MediumState& medium) { return medium.mediumType.rfind("CD-R", 0) == 0; }

// Beside the boot image. genisoimage finds no folder in "//boot.cat" or
// "/boot.cat" (it refuses the image), so a catalog at the top is "boot.cat".
std::string bootCatalog(const std::string& bootImage) {
  // "boot/disk.img" gives "boot/boot.cat"; "disk.img" and "/disk.img" both give "boot.cat".
  size_t slash = bootImage.rfind('/');
  if (slash == std::string::npos || slash == 0) return "boot.cat";
  return bootImage.substr(0, slash) + "/boot.cat";
}

// How the firmware is to treat the boot image, by its size.
const char* bootEmulation(const std::string& path) {
  // Null means that no option is added, which leaves floppy emulation: an image of exactly 1474560
  // bytes gets it. One byte more gives "-no-emul-boot", and 10 MiB or more "-hard-disk-boot".
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "-no-emul-boot";
  if (std::find(std::begin(kDisketteSizes), std::end(kDisketteSizes), st.st_size) != std::end(kDisketteSizes)) {
    return nullptr;
  }
  return st.st_size >= kHardDiskBootFrom ? "-hard-disk-boot" : "-no-emul-boot";
}

void addBootOptions(std::vector<std::string>& args, const MkisofsJob& job) {
  const std::string& bootImage = job.options.bootImage;
  // A given boot image wins: the return below comes before prepareIsolinux, so no boot loader is
  // copied into the session.
  if (!bootImage.empty()) {
    args.insert(args.end(), {"-eltorito-boot", bootImage, "-eltorito-catalog", bootCatalog(bootImage)});
    // The option stays relative to the data directory, where the tool runs; the size check runs in
    // the server and needs the directory in front.
    if (const char* emulation = bootEmulation(job.dataDirectory + "/" + bootImage)) args.emplace_back(emulation);
    return;
  }
  std::optional<std::string> prefix = prepareIsolinux(job.dataDirectory, job.settings.isolinuxBootLoaders);
  if (!prefix) return;
  args.insert(args.end(), {"-b", *prefix + "isolinux/isolinux.bin", "-c", *prefix + "isolinux/boot.cat",
                           "-no-emul-boot", "-boot-load-size", "4", "-boot-info-table"});
}

}  // namespace

std::string mkisofsVolumeID(const MkisofsJob& job) {
  std::string id = job.options.volumeID.empty() ? now(job.now) : job.options.volumeID;
  if (job.options.HFS) std::replace(id.begin(), id.end(), ':', '_');
  return id;
}

void addWords(std::vector<std::string>& args, std::string_view words) {
  size_t position = 0;
  // Runs of blanks yield no empty arguments, and quotes have no meaning: " -a\t'b c' " becomes -a,
  // 'b and c'. The min below ends the last word at the end of the text.
  while ((position = words.find_first_not_of(" \t", position)) != std::string_view::npos) {
    size_t end = std::min(words.find_first_of(" \t", position), words.size());
    args.emplace_back(words.substr(position, end - position));
    position = end;
  }
}

std::string cutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte dropped, and it exists because the text is longer than the limit.
  // With limit 32 and a two-byte character at bytes 31 and 32, the cut moves back to 31 and drops
  // the character whole.
  size_t end = limit;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

bool mkisofsNeedsSessionFigures(const MediumState& medium) {
  // A negative figure means unknown, and one unknown figure is enough. A medium whose blank state
  // is not known counts as not blank.
  return (medium.lastSessionStart < 0 || medium.nextSessionStart < 0) && medium.blank != 1 && isCdR(medium);
}

MkisofsCommand mkisofsCommand(const MkisofsJob& job) {
  MkisofsCommand command;
  std::vector<std::string>& args = command.args;
  if (job.output == MkisofsOutput::kMeasure) args.emplace_back("-print-size");
  addWords(args, job.settings.mkisofsArgs);
  addBootOptions(args, job);
  if (job.options.HFS) args.emplace_back("-hfs");
  if (job.options.Joliet) args.emplace_back("-joliet");
  args.insert(args.end(), {"-follow-links", "-full-iso9660-filenames"});
  if (job.options.RockRidge) args.emplace_back("-rational-rock");
  args.insert(args.end(), {"-verbose", "-gui"});
  if (job.output == MkisofsOutput::kImageFile) args.insert(args.end(), {"-o", job.imageFile});

  command.volumeID = mkisofsVolumeID(job);
  args.insert(args.end(), {"-volid", cutText(command.volumeID, kVolumeIdMax)});
  // An empty std::function throws when called, so it is tested first.
  std::string preparer = job.jobLabel ? job.jobLabel(job.serverIdentity) : job.serverIdentity;
  args.insert(args.end(), {"-preparer", cutText(preparer, kDescriptorTextMax)});
  std::string publisher =
      dateTime(job.jobStart) + ", User: " + job.ownerId + ", Org: " + job.settings.organization;
  args.insert(args.end(), {"-publisher", cutText(publisher, kDescriptorTextMax)});

  // Zero or a negative start adds no multi-session options. Figures 0 and 11702 give "-C 0,11702".
  if (job.medium.nextSessionStart > 0 && isCdR(job.medium)) {
    args.insert(args.end(), {"-C", std::to_string(job.medium.lastSessionStart) + "," +
                                       std::to_string(job.medium.nextSessionStart)});
    // "-M" merges the files of the previous session into the new one. Without it the session is
    // still placed by "-C", but the older files do not appear in it.
    if (!job.options.blankTOC && !job.options.hideContents) args.insert(args.end(), {"-M", job.deviceArgument});
  }
  std::string defaultFiles = stripTrailingSlashes(job.settings.defaultFilesDir);
  if (isDirectory(defaultFiles)) args.push_back(defaultFiles);
  args.emplace_back(".");
  command.separateErrorOutput = job.output == MkisofsOutput::kStream;
  return command;
}

std::vector<std::string> mkisofsEnvironment() {
  static constexpr std::string_view kStartupFiles[] = {"GENISOIMAGERC=", "MKISOFSRC="};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The names include "=", so a variable that merely begins alike is kept.
    bool replaced = std::any_of(std::begin(kStartupFiles), std::end(kStartupFiles),
                                [text](std::string_view name) { return text.rfind(name, 0) == 0; });
    // Inherited entries are dropped rather than followed by a second one, because a lookup may
    // return the first of two equal names.
    if (!replaced) environment.emplace_back(text);
  }
  for (std::string_view name : kStartupFiles) environment.push_back(std::string(name) + "/dev/null");
  return environment;
}

void startMkisofs(Process& process, const MkisofsJob& job, const MkisofsCommand& command) {
  for (const std::string& arg : command.args) process.addArg(arg);
  process.setEnvironment(mkisofsEnvironment());
  process.setLogFile(job.childLogPath);
  process.logCommandLine();
  process.start(job.dataDirectory, command.separateErrorOutput);
}

}  // namespace tav
