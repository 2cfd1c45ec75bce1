/*
 * Encodes and decodes big-endian fields of SCSI replies; the helpers do not check bounds, so
 * callers must size the vector first.
 */
#include "sim/scsi.h"

namespace tav::sim {

Bytes senseBytes(const Sense& s) {
  Bytes b(18, 0);
  b[0] = 0x70;
  b[2] = s.key;
  // Bytes that follow offset 7: 18 - 8 = 10.
  b[7] = 0x0A;
  b[12] = s.asc;
  b[13] = s.ascq;
  return b;
}

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

uint32_t get16(const Bytes& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }

uint32_t get32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// LBA 0 is 00:02:00, hence the 150 frames. LBA -11484 gives -11334, wraps to 438666 and becomes
// 97:28:66.
void putMsf(Bytes& b, size_t at, long lba) {
  long frames = lba + 150;
  if (frames < 0) frames += 450000;
  b[at] = 0;
  b[at + 1] = static_cast<uint8_t>(frames / (60 * 75));
  b[at + 2] = static_cast<uint8_t>(frames / 75 % 60);
  b[at + 3] = static_cast<uint8_t>(frames % 75);
}

}  // namespace tav::sim
