// Simulated time: a drive takes as long as a real one would, divided by the
// machine's speed-up factor (TAVSIM_SPEEDUP or the machine setting), so a
// demo shows real progress and a test takes seconds. Faults that name a
// number of seconds (a hang, becoming ready) are not sped up. One Pacer per
// tool run; not shared between threads.
#pragma once

namespace tav::sim {

class Pacer {
 public:
  explicit Pacer(double speedup) : speedup_(speedup >= 1 ? speedup : 1) {}
  virtual ~Pacer() = default;

  // Waits for `seconds` of simulated time. Short waits add up and are
  // slept once they make a few milliseconds, so that many small steps cost
  // no more than one long one.
  void simulated(double seconds);
  // Waits for `seconds` of real time.
  virtual void wait(double seconds);
  double speedup() const { return speedup_; }

 private:
  double speedup_;
  double owed_ = 0;
};

}  // namespace tav::sim
