#include "engine/queues/reservation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "foundation/exception.h"
#include "foundation/string.h"
#include "log/log.h"
#include "engine/jobs/interrupted_jobs.h"
#include "engine/media/medium_inspection.h"
#include "process/process.h"

namespace tav {

QueuePlace::QueuePlace(WriterQueues& queues, int number, std::string_view medium, int speed)
    : queues_(queues), number_(number) {
  queues_.addToSuitable(number, medium, speed);
}

void QueuePlace::leave() {
  if (!inQueues_) return;
  inQueues_ = false;
  queues_.remove(number_);
}

namespace {

constexpr const char* kNoWriterLeft = "every writer for this job is out of service";

// A client waiting in a writer queue sees the writers' state every second;
// the job list sees its rank and the writers it waits for.
class WriterQueueWaiter : public ServiceWaiter {
 public:
  WriterQueueWaiter(Job& job, int number) : job_(job), number_(number) {}
  void notifyRank(int rank) override {
    job_.client().notifyRank(rank);
    noteQueue();
  }
  bool pollCancel() override {
    if (!job_.client().offline()) job_.client().writerStatus();
    noteQueue();
    return job_.client().waitForCancel(1) || job_.cancelledFromOutside();
  }

 private:
  // The places in line, and whether any writer in service is left.
  void noteQueue() {
    WriterQueues& queues = job_.engine().queues();
    std::vector<int> writers;
    int rank = kQueueCapacity;
    bool inService = false;
    for (const WriterQueues::Place& place : queues.places(number_)) {
      writers.push_back(place.writer);
      if (queues.inService(place.writer)) {
        inService = true;
        rank = std::min(rank, place.rank);
      }
    }
    if (JobRecord* record = job_.record()) {
      record->queued(writers, inService ? rank : 0);
      record->setNote(inService || writers.empty() ? "" : kNoWriterLeft);
    }
    if (!inService && !writers.empty() && !toldNoWriter_) {
      toldNoWriter_ = true;
      Log::instance().logf(kLogCommand, "job %d waits: %s", number_, kNoWriterLeft);
      job_.client().notifyText("INFO", std::string(kNoWriterLeft) + ": waiting");
    }
    if (inService) toldNoWriter_ = false;
  }

  Job& job_;
  int number_;
  bool toldNoWriter_ = false;
};

}  // namespace

Reservation::Reservation(Job& job, int number)
    : Reservation(job, number, job.client().options().medium, job.client().options().speed) {}

Reservation::Reservation(Job& job, int number, std::string_view medium) : Reservation(job, number, medium, 0) {}

Reservation::Reservation(Job& job, int number, std::string_view medium, int speed)
    : job_(job), place_(job.engine().queues(), number, medium, speed) {
  WriterQueueWaiter waiter(job, number);
  if (waitForService(engine().queues(), 0, number, waiter)) {
    throw Exception::format("waiting for %s cancelled", number >= 0 ? "writer" : "reader");
  }
  index_ = engine().queues().headWriter(number);
  if (index_ < 0) throw Exception("Internal error: Has no writer");
  take();
  try {
    prepareDevice(engine(), index_);
  } catch (...) {
    release();
    throw;
  }
}

// The number heads the writer's queue, so the writer should be free. When
// it is not, the queues and the table disagree: two jobs must never drive
// one writer, so this one waits (in line, cancellable) until it is free.
void Reservation::take() {
  WriterState& writer = entry();
  bool reported = false;
  for (;;) {
    int expected = kWriterFree;
    if (writer.state.compare_exchange_strong(expected, kWriterReserved)) break;
    if (!reported) {
      if (writer.holderName() == kEarlierRunHolder) {
        Log::instance().logf(kLogConnection, "writer %d is still used by a tool of an earlier run: %d waits",
                             index_ + 1, place_.number());
      } else {
        Log::instance().logf(kLogError, "Internal error: Server::reserveDevice %d %d: the writer is not free",
                             place_.number(), index_);
      }
      reported = true;
    }
    if (WriterQueueWaiter(job_, place_.number()).pollCancel()) {
      throw Exception::format("waiting for %s cancelled", place_.number() >= 0 ? "writer" : "reader");
    }
  }
  // A free entry belongs to no thread, so nobody else takes it for theirs
  // between the state change and this.
  writer.reservingThread = std::this_thread::get_id();
  writer.reservingConnection = client().connectionNumber();
  writer.setHolderName(client().holderName());
  writer.takeCommand();  // a line left for an earlier job is not for this one
  writer.reservationEnd = engine().clock().now() + engine().settings().waitForCDSeconds;
  if (JobRecord* record = job_.record()) {
    writer.jobNumber = record->number();
    record->holdWriter(index_);
    record->enter(JobPhase::kWaitingForMedium, engine().clock().now());
    writer.state.listen(record);
  }
}

Reservation::~Reservation() {
  try {
    release();
  } catch (...) {
    // release never throws; a destructor must not either.
  }
}

void Reservation::release() {
  if (released_) return;
  released_ = true;
  const EngineSettings& settings = engine().settings();
  try {
    if (!noDisc(*this, false) && settings.ejectOnDone) eject(*this);
  } catch (const Exception& e) {
    Log::instance().logf(kLogError, "release: %s", e.message().c_str());
  }
  if (settings.removeSessions && !settings.imageOnTheFly && !writer().imageFile.empty()) {
    // Gives the image's space back to the spool file system.
    int fd = ::open(writer().imageFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) ::close(fd);
  }
  WriterState& writer = entry();
  writer.state.listen(nullptr);
  if (JobRecord* record = job_.record()) record->releaseWriter(index_);
  writer.jobNumber = 0;
  writer.state = kWriterFree;
  writer.reservingThread = std::thread::id();
  place_.leave();
}

void prepareDevice(WriterEngine& engine, int index) {
  const EngineSettings& settings = engine.settings();
  const std::string& device = settings.writers[static_cast<size_t>(index)].rawDevice;
  if (::access(device.c_str(), R_OK | W_OK) == 0 || settings.simulation) return;
  Log& log = Log::instance();
  log.logf(kLogCommand, "Owner of %s changed", device.c_str());
  std::string directory = device.substr(0, device.rfind('/') == std::string::npos ? 0 : device.rfind('/'));
  if (!directory.empty() && ::access(directory.c_str(), F_OK) != 0) {
    log.logf(kLogError, "FIXME: %s does not exist", device.c_str());
    return;
  }
  Process helper(settings.rootGatePath, engine.processServices());
  helper.addArg("-prepareDevice");
  helper.addArg("dev=" + device);
  helper.addArgf("uid=%d", settings.uid);
  helper.run();
}

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void notifyReserved(Reservation& reservation) {
  JobClient& client = reservation.client();
  const EngineSettings& settings = reservation.engine().settings();
  const std::string& medium = client.options().medium;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(settings.waitForCDFile.c_str(), "re"), &std::fclose);
  if (!file) {
    // A job without a medium option writes a CD-R (the writer queues' rule).
    client.reservationInfo("Please insert a " + (medium.empty() ? std::string("CD-R") : medium) + "!");
    return;
  }
  std::string minutes = std::to_string(settings.waitForCDMinutes);
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    replaceAll(line, "%d", minutes);
    replaceAll(line, "$reservedMinutes", minutes);
    replaceAll(line, "$writerNo", std::to_string(reservation.index() + 1));
    replaceAll(line, "$writerType", reservation.writer().description);
    if (medium.starts_with("DVD")) replaceAll(line, "CD-R(W)", medium);
    client.reservationInfo(line);
  }
}

namespace {

// A medium that stays in the drive and is neither accepted nor refused
// (every reading of it fails: a drive another program still uses, a
// damaged disc) would be read again until the reservation ends; the wait
// gives up on it after the engine's re-read time instead.
class UnreadableMedium {
 public:
  explicit UnreadableMedium(WriterEngine& engine) : engine_(engine) {}

  // Another look at the medium; `sameMedium` when it stayed in the drive
  // since the look before failed. True when it is time to give up.
  bool readAgain(bool sameMedium) {
    if (!sameMedium) {
      rereads_ = 0;
      return false;
    }
    time_t now = engine_.clock().now();
    if (rereads_++ == 0) since_ = now;
    return rereads_ >= 2 && now - since_ >= engine_.settings().mediumRereadSeconds;
  }
  int rereads() const { return rereads_; }
  long seconds() const { return static_cast<long>(engine_.clock().now() - since_); }

 private:
  WriterEngine& engine_;
  int rereads_ = 0;
  time_t since_ = 0;
};

[[noreturn]] void giveUpOnMedium(Reservation& reservation, const UnreadableMedium& unreadable) {
  std::string message = formatText(128, "The medium cannot be read: %d readings in %ld seconds failed",
                                   unreadable.rereads(), unreadable.seconds());
  Log::instance().log(kLogError, message);
  try {
    eject(reservation);
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "eject: " + e.message());
  }
  throw Exception(message);
}

}  // namespace

void waitForMedium(Reservation& reservation) {
  JobClient& client = reservation.client();
  WriterEngine& engine = reservation.engine();
  const EngineSettings& settings = engine.settings();
  WriterState& entry = reservation.entry();
  if (settings.ejectOnReservation) eject(reservation);
  entry.medium = MediumState{};
  entry.scheduledExtents = 0;
  entry.imageSizeKB = 0;
  entry.setMediumPreparerId("");
  reservation.publish();
  entry.reservationEnd = engine.clock().now() + settings.waitForCDSeconds;
  if (JobRecord* record = reservation.job().record()) {
    record->enter(JobPhase::kWaitingForMedium, engine.clock().now());
    if (settings.ejectOnReservation) record->setNote("tray open");
  }
  notifyReserved(reservation);
  bool burnOffline = client.options().burnOffline;
  if (burnOffline) {
    client.okText("burning offline");
  } else {
    client.notifyText("HINT", "writer reserved");
  }
  client.setOffline(burnOffline);
  const std::string& medium = client.options().medium;
  Log::instance().logf(kLogConnection, "writer reserved - waiting for %s", medium.empty() ? "medium" : medium.c_str());

  bool present = !noDisc(reservation, true);
  UnreadableMedium unreadable(engine);
  for (;;) {
    if (present && isMediumOK(reservation)) break;
    bool stillThere = present;
    if (client.waitForCancel(5) || reservation.job().cancelledFromOutside()) reservation.job().cancelled = true;
    // Another worker of the job may have seen the cancellation.
    if (reservation.job().cancelled) throw Exception("reservation cancelled");
    if (entry.reservationEnd.load() < engine.clock().now()) throw Exception("reservation timeout");
    present = !noDisc(reservation, true);
    if (unreadable.readAgain(stillThere && present)) {
      giveUpOnMedium(reservation, unreadable);
    }
  }
  load(reservation);
  client.notifyText("HINT", "CD detected");
}

}  // namespace tav
