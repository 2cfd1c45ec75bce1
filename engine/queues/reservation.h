// A Reservation is a job's hold on one writer. Making it joins the queues
// of the suitable writers, waits for the job's turn (the client hears its
// rank), takes the writer for the calling thread and prepares its device.
// Its end releases the writer (ejecting a medium when configured, freeing
// the entry) and takes the job's number out of the queues, on every path:
// release() on the normal one, the destructor after an exception.
// Belongs to the thread that made it; only that thread writes the entry.
#pragma once

#include <string_view>

#include "config/writer_record.h"
#include "engine/jobs/job.h"
#include "engine/queues/writer_table.h"

namespace tav {

// The job's number in the writer queues while it waits for or uses a
// writer; it leaves them when this ends.
class QueuePlace {
 public:
  // addToSuitable; throws its errors (and then holds no place).
  QueuePlace(WriterQueues& queues, int number, std::string_view medium, int speed);
  ~QueuePlace() { leave(); }
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;

  void leave();
  int number() const { return number_; }

 private:
  WriterQueues& queues_;
  int number_;
  bool inQueues_ = true;
};

class Reservation {
 public:
  // addToSuitable and reserveDevice for the number, with the job's medium
  // and speed. Throws "No %dx %s writer available!", "too many users at the
  // same time", or "waiting for writer cancelled" ("reader" for a negative
  // number) when the client cancels in line.
  Reservation(Job& job, int number);
  // The same for `medium` at any speed: the master drive of a copy, which
  // only has to read a CD whatever the job writes.
  Reservation(Job& job, int number, std::string_view medium);
  // A reservation not released yet is released now; errors are logged.
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  // Ends the reservation: when a disc is present and ejectOnDone is set it
  // is ejected, the writer is freed (its image file truncated when
  // sessions are removed and images are files), and the number leaves the
  // queues. Later calls do nothing. Throws nothing.
  void release();

  Job& job() const { return job_; }
  JobClient& client() const { return job_.client(); }
  WriterEngine& engine() const { return job_.engine(); }
  int index() const { return index_; }
  WriterState& entry() const { return job_.engine().table()[index_]; }
  const WriterRecord& writer() const { return job_.engine().settings().writers[static_cast<size_t>(index_)]; }
  // Publishes the medium figures for the other threads.
  void publish() const { entry().publishMedium(); }

 private:
  Reservation(Job& job, int number, std::string_view medium, int speed);
  void take();

  Job& job_;
  QueuePlace place_;
  int index_ = -1;
  bool released_ = false;
};

// Makes the writer's raw device usable by the server's user: nothing when
// it already is or in simulation; otherwise the privileged helper
// "-prepareDevice" (its result is not examined).
void prepareDevice(WriterEngine& engine, int index);

// After the reservation: tells the user which writer to use and waits,
// at most the reservation's time, for an acceptable medium, which it then
// loads ("HINT CD detected"). Throws "reservation cancelled" or
// "reservation timeout".
void waitForMedium(Reservation& reservation);
// The lines that ask the user for a medium: the waitForCD file with its
// variables filled in, or "Please insert a <medium>!" without it.
void notifyReserved(Reservation& reservation);

}  // namespace tav
