#include "engine/cd_image.h"

#include <fcntl.h>

#include "engine/image_sectors.h"
#include "engine/medium_inspection.h"
#include "engine/mkisofs_output.h"
#include "engine/tool_runs.h"
#include "foundation/exception.h"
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

// The sectors go to the client, each sector's bytes right after its line.
// Sector lines and bytes are gathered into writes of up to 256 KiB: one
// write per sector would cost the stream most of its speed. Every other
// line goes out after what is gathered, so the client sees the order
// mkisofs made.
class ClientImageSink : public ImageSink {
 public:
  explicit ClientImageSink(JobClient& client) : client_(client) { pending_.reserve(kGathered + 4096); }
  void numbered(int code, std::string_view text) override {
    if (code != kSectorLine) {
      flush();
      // Not logged: a placeholder per file would drown the log.
      client_.numbered(code, text, 10);
      return;
    }
    pending_.append(std::to_string(code)).push_back(' ');
    pending_.append(text).push_back('\n');
  }
  void raw(const char* bytes, size_t count) override {
    pending_.append(bytes, count);
    if (pending_.size() >= kGathered) flush();
  }
  void flush() {
    if (pending_.empty()) return;
    // Emptied also when the write throws: it must not be repeated.
    struct Emptied {
      std::string& bytes;
      ~Emptied() { bytes.clear(); }
    } emptied{pending_};
    client_.writeRaw(pending_.data(), pending_.size());
  }

 private:
  static constexpr int kSectorLine = 701;
  static constexpr size_t kGathered = 256 * 1024;
  JobClient& client_;
  std::string pending_;
};

// createImage's mkisofs messages: after the sectors gathered so far.
class StreamMessagesSink : public JobMkisofsSink {
 public:
  StreamMessagesSink(JobClient& client, ClientImageSink& image) : JobMkisofsSink(client, nullptr), image_(image) {}
  void notify(std::string_view kind, std::string_view text) override {
    image_.flush();
    JobMkisofsSink::notify(kind, text);
  }

 private:
  ClientImageSink& image_;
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
  // A larger pipe lets mkisofs run ahead while the client reads.
  ::fcntl(tool.outputDescriptor(), F_SETPIPE_SZ, kImagePipeBytes);
  ClientImageSink sink(client);
  StreamMessagesSink messages(client, sink);
  MkisofsOutputRules rules(messages, MkisofsLines::kStreamMessages);
  ImageSectors sectors(sink, settings.transferLimitMB);
  try {
    pumpImage(tool, rules, sectors);
  } catch (const Exception&) {
    // The sectors that went out before the error reach the client first.
    sink.flush();
    throw;
  }
  sink.flush();
  client.okText("cdrecord success");
}

}  // namespace tav
