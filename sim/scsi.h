// What a simulated SCSI target answers to one command: good status with
// data, or CHECK CONDITION with fixed-format sense. ScsiTarget is the seam
// between the remote-SCSI wire protocol (rscsi_server.h) and the emulated
// drive (mmc_drive.h); a target is driven by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav::sim {

using Bytes = std::vector<uint8_t>;

struct Sense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

// The sense conditions the drive reports (key/ASC/ASCQ).
namespace sense {
constexpr Sense kTrayOpen{0x02, 0x3A, 0x02};
constexpr Sense kNoMedium{0x02, 0x3A, 0x01};
constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
constexpr Sense kLongWriteInProgress{0x02, 0x04, 0x08};
constexpr Sense kWriteError{0x03, 0x0C, 0x00};
constexpr Sense kPowerCalibration{0x03, 0x73, 0x03};
constexpr Sense kInvalidCommand{0x05, 0x20, 0x00};
constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr Sense kInvalidAddressForWrite{0x05, 0x21, 0x02};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};
constexpr Sense kParameterNotSupported{0x05, 0x26, 0x00};
constexpr Sense kCannotReadMediumIncompatible{0x05, 0x30, 0x02};
constexpr Sense kIncompatibleFormat{0x05, 0x30, 0x05};
constexpr Sense kRemovalPrevented{0x05, 0x53, 0x02};
constexpr Sense kIllegalModeForTrack{0x05, 0x64, 0x00};
}  // namespace sense

struct ScsiResult {
  bool good = true;
  Sense sense;
  Bytes data;  // data-in, cut to the allocation length by the transport

  static ScsiResult ok(Bytes data = {}) { return ScsiResult{true, {}, std::move(data)}; }
  static ScsiResult fail(Sense s) { return ScsiResult{false, s, {}}; }
};

Bytes senseBytes(const Sense& s);  // the 18 bytes of fixed-format sense

class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;
  // One command: the CDB, the bytes sent with it (data-out) and the number
  // of bytes the initiator is ready to receive (data-in).
  virtual ScsiResult execute(const Bytes& cdb, const Bytes& dataOut, size_t allocation) = 0;
};

// Big-endian helpers for response layouts.
void put16(Bytes& b, size_t at, uint32_t v);
void put32(Bytes& b, size_t at, uint32_t v);
uint32_t get16(const Bytes& b, size_t at);
uint32_t get32(const Bytes& b, size_t at);
// An LBA as the 4 bytes 00 MM SS FF (lead-in addresses wrap below 0).
void putMsf(Bytes& b, size_t at, long lba);

}  // namespace tav::sim
