#include "engine/image/cd_image.h"

#include <fcntl.h>

#include "engine/image/image_sectors.h"
#include "engine/media/medium_inspection.h"
#include "engine/image/mkisofs_output.h"
#include "engine/cd/tool_runs.h"
#include "foundation/exception.h"
#include "foundation/files.h"
#include "log/log.h"
#include "process/process.h"

namespace tav {

namespace {

constexpr int kImagePipeBytes = 1 << 20;

// mkisofs's messages for the client; with a writer its figures go into the
// writer's entry too.
class JobMkisofsSink : public MkisofsSink {
 public:
  JobMkisofsSink(JobClient& client, WriterState* entry) : client_(client), entry_(entry) {}
  void notify(std::string_view kind, std::string_view text) override { client_.notifyText(kind, text); }
  void percentage(int percent) override {
    if (entry_) entry_->percentage = percent;
  }
  void scheduledExtents(int extents) override {
    if (entry_) entry_->scheduledExtents = extents;
  }
  void imageSize(long long kilobytes) override {
    if (entry_) entry_->imageSizeKB = static_cast<int>(kilobytes);
  }

 private:
  JobClient& client_;
  WriterState* entry_;
};

// The sectors go to the client as they are framed: each write holds many
// sectors with their lines (ImageSectors gathers them).
class ClientImageSink : public ImageSink {
 public:
  explicit ClientImageSink(JobClient& client) : client_(client) {}
  void numbered(int code, std::string_view text) override {
    // Not logged: a placeholder per file would drown the log.
    client_.numbered(code, text, 10);
  }
  void sectors(const char* bytes, size_t count) override { client_.writeRaw(bytes, count); }

 private:
  JobClient& client_;
};

// createImage's mkisofs messages: after the sectors framed so far.
class StreamMessagesSink : public JobMkisofsSink {
 public:
  StreamMessagesSink(JobClient& client, ImageSectors& sectors) : JobMkisofsSink(client, nullptr), sectors_(sectors) {}
  void notify(std::string_view kind, std::string_view text) override {
    sectors_.flush();
    JobMkisofsSink::notify(kind, text);
  }

 private:
  ImageSectors& sectors_;
};

}  // namespace

MkisofsJob mkisofsJobFor(Job& job, const BurnRequest& request, const Reservation* reservation, MkisofsOutput output) {
  if (request.tracks.empty()) throw Exception("empty session");
  JobClient& client = job.client();
  const JobOptions& options = client.options();
  const BurnSettings& settings = job.engine().settings().burn;
  MkisofsJob mkisofs;
  mkisofs.settings = settings.mkisofs;
  mkisofs.options.bootImage = options.bootImage;
  mkisofs.options.HFS = options.HFS;
  mkisofs.options.Joliet = options.Joliet;
  mkisofs.options.RockRidge = options.RockRidge;
  mkisofs.options.volumeID = options.volumeID;
  mkisofs.options.blankTOC = options.blankTOC;
  mkisofs.options.hideContents = options.hideContents;
  if (reservation) {
    mkisofs.medium = reservation->entry().medium;
    mkisofs.deviceArgument = reservation->writer().deviceArgument;
    mkisofs.imageFile = reservation->writer().imageFile;
  }
  mkisofs.dataDirectory = request.tracks.front();
  mkisofs.output = output;
  mkisofs.ownerId = request.ownerId;
  mkisofs.jobStart = request.jobStart;
  mkisofs.now = job.engine().clock().now();
  mkisofs.serverIdentity = settings.serverIdentity;
  mkisofs.jobLabel = [&client](std::string_view text) { return client.jobLabel(text); };
  return mkisofs;
}

void settleVolumeID(Job& job, const BurnRequest& request) {
  job.client().options().volumeID = mkisofsVolumeID(mkisofsJobFor(job, request, nullptr, MkisofsOutput::kStream));
}

void run_mkisofs(Reservation& reservation, const BurnRequest& request) {
  WriterEngine& engine = reservation.engine();
  WriterState& entry = reservation.entry();
  entry.percentage = 0;
  entry.state = kWriterMakingImage;
  if (mkisofsNeedsSessionFigures(entry.medium)) msinfo(reservation);
  bool onTheFly = engine.settings().imageOnTheFly;
  MkisofsJob job = mkisofsJobFor(reservation.job(), request, &reservation,
                                 onTheFly ? MkisofsOutput::kMeasure : MkisofsOutput::kImageFile);
  job.childLogPath = reservation.client().childLogPath();
  Process mkisofs(engine.settings().burn.mkisofsPath, engine.processServices());
  JobMkisofsSink sink(reservation.client(), &entry);
  runMkisofs(mkisofs, job, sink);
}

void createISOImage(Job& job, const BurnRequest& request) {
  JobClient& client = job.client();
  MkisofsJob mkisofs = mkisofsJobFor(job, request, nullptr, MkisofsOutput::kStream);
  Log::instance().log(kLogConnection, "Server::createISOImage() " + mkisofs.dataDirectory);
  // The client's progress display expects a writer's steps.
  for (const char* hint : {"writer reserved", "CD detected", "making image"}) client.notifyText("HINT", hint);
  MkisofsCommand command = mkisofsCommand(mkisofs);
  client.options().volumeID = command.volumeID;
  mkisofs.childLogPath = client.childLogPath();
  const BurnSettings& settings = job.engine().settings().burn;
  Process tool(settings.mkisofsPath, job.engine().processServices());
  startMkisofs(tool, mkisofs, command);
  // A larger pipe lets mkisofs run ahead while the client reads, and each
  // read takes up to a whole frame of sectors.
  if (int size = growPipe(tool.outputDescriptor(), kImagePipeBytes); size < kImagePipeBytes) {
    Log::instance().logf(kLogDetail, "createImage: the image pipe holds %d bytes", size);
  }
  ClientImageSink sink(client);
  ImageSectors sectors(sink, settings.transferLimitMB);
  StreamMessagesSink messages(client, sectors);
  MkisofsOutputRules rules(messages, MkisofsLines::kStreamMessages);
  pumpImage(tool, rules, sectors);
  client.okText("cdrecord success");
}

}  // namespace tav
