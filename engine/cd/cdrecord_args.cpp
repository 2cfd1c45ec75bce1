/*
 * Turns the description of one writing run into the ordered words for cdrecord. General options
 * come first and the track words last, the latter chosen by the kind of the session's first track.
 * That kind is looked up beforehand and handed in with the job, so building the words reads no
 * file. The result also tells the caller whether overburning was requested and whether an image
 * has to be piped in.
 */
#include "engine/cd/cdrecord_args.h"

#include <sys/stat.h>

#include "engine/image/mkisofs_args.h"

namespace tav {

namespace {

// cdrecord wants at least this many sectors in a data track.
constexpr int kMinimumDataSectors = 512;

void addTracks(std::vector<std::string>& args, const CdrecordJob& job) {
  args.insert(args.end(), job.tracks.begin(), job.tracks.end());
}

}  // namespace

FirstTrack firstTrackKind(const std::string& path) {
  struct stat st;
  // A directory wins over its name, so one called "x.wav" still counts as data; a path that stat
  // cannot read is judged by its name alone.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FirstTrack::kDataDirectory;
  return path.find(".wav") != std::string::npos ? FirstTrack::kAudio : FirstTrack::kFile;
}

CdrecordCommand cdrecordCommand(const CdrecordJob& job) {
  const CdrecordSettings& settings = job.settings;
  const CdrecordOptions& options = job.options;
  CdrecordCommand command;
  std::vector<std::string>& args = command.args;
  addWords(args, settings.cdrecordArgs);
  // Overburning is tested first because its default words already hold "-dao", which a "-tao"
  // would contradict.
  if (options.overburn) {
    addWords(args, settings.overburnSupportArgs);
    command.overburn = true;
  } else if (!options.DAO && settings.cdrecordWantsTAO) {
    args.emplace_back("-tao");
  }
  if (settings.useBurnFree && job.writerBurnFree) args.emplace_back("driveropts=burnfree");
  if (options.laserOff || !settings.laser) args.emplace_back("-dummy");
  if (settings.gracetime) args.push_back("gracetime=" + std::to_string(*settings.gracetime));
  if (!options.closeCD) args.emplace_back("-multi");
  args.push_back("speed=" + std::to_string(options.speed > 0 ? options.speed : settings.defaultSpeed));
  args.emplace_back("-v");

  switch (job.firstTrack) {
    case FirstTrack::kDataDirectory:
      if (settings.imageOnTheFly) {
        args.push_back("tsize=" + std::to_string(job.scheduledExtents) + "s");
        args.emplace_back("-waiti");
        // A short image is padded up to the minimum: 300 extents give "padsize=212s", while 512 or
        // more give no padding word.
        if (job.scheduledExtents < kMinimumDataSectors) {
          args.push_back("padsize=" + std::to_string(kMinimumDataSectors - job.scheduledExtents) + "s");
        }
        args.insert(args.end(), {"-data", "-"});
        command.imageOnStandardInput = true;
      } else {
        args.insert(args.end(), {"-data", job.imageFile});
      }
      break;
    case FirstTrack::kAudio:
      args.emplace_back("-pad");
      if (options.DAO) args.emplace_back("-dao");
      if (options.useInfoFiles) args.insert(args.end(), {"-text", "-useinfo"});
      addTracks(args, job);
      break;
    case FirstTrack::kFile:
      args.insert(args.end(), {"-data", "padsize=64s"});
      addTracks(args, job);
      break;
  }
  return command;
}

}  // namespace tav
