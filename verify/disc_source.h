// DiscSource is where the verifier reads a disc: 2048-byte sectors by
// logical block address, and the start of the disc's last session. The
// real verifier reads a device it opened as root, the simulation variant a
// simulated drive's medium image. One object per run, one thread.
#pragma once

#include <string>
#include <vector>

namespace tav::verify {

inline constexpr long kSectorSize = 2048;

class DiscSource {
 public:
  virtual ~DiscSource() = default;
  // Reads `count` sectors from `lba` into `out` (count x 2048 bytes).
  // Throws Exception "cannot read sector %ld" when the disc gives less.
  virtual void read(long lba, long count, char* out) = 0;
  // The first sector of the last session (0 on a single-session disc).
  virtual long lastSessionStart() = 0;
};

// Sectors at LBA x 2048 of an open descriptor (a block device or a medium
// image); the descriptor is owned and closed at the end.
class DescriptorSource : public DiscSource {
 public:
  DescriptorSource(int fd, long lastSessionStart) : fd_(fd), lastSessionStart_(lastSessionStart) {}
  ~DescriptorSource() override;
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;
  void read(long lba, long count, char* out) override;
  long lastSessionStart() override { return lastSessionStart_; }

 protected:
  int fd_;
  long lastSessionStart_;
};

}  // namespace tav::verify
