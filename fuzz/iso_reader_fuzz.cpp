// The verifier's ISO 9660 reader over a disc image (a disc is outside
// input, read by a set-user-id program). Every directory reachable from
// the root is listed, a few levels deep, and the first bytes of each file
// are read. Checked: only Exceptions leave the reader, and no read runs
// past the disc.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "verify/iso_reader.h"

namespace {

using tav::verify::kSectorSize;

class MemoryDisc : public tav::verify::DiscSource {
 public:
  MemoryDisc(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void read(long lba, long count, char* out) override {
    tav::fuzz::require(count >= 0, "a read of a non-negative count");
    uint64_t from = static_cast<uint64_t>(lba) * kSectorSize;
    uint64_t bytes = static_cast<uint64_t>(count) * kSectorSize;
    if (lba < 0 || from + bytes > size_) throw tav::Exception::format("cannot read sector %ld", lba);
    std::memcpy(out, data_ + from, bytes);
  }
  long lastSessionStart() override { return 0; }

 private:
  const uint8_t* data_;
  size_t size_;
};

void walk(tav::verify::IsoReader& reader, const tav::verify::IsoEntry& directory, int depth) {
  if (depth > 4) return;
  for (const tav::verify::IsoEntry& entry : reader.list(directory)) {
    if (entry.directory) {
      walk(reader, entry, depth + 1);
    } else if (entry.size > 0) {
      char bytes[100];
      try {
        reader.readFile(entry, 0, std::min<uint64_t>(sizeof bytes, entry.size), bytes);
      } catch (const tav::Exception&) {
        // A file beyond the disc's end is a read error, not a fault.
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryDisc disc(data, size);
  try {
    tav::verify::IsoReader reader(disc, 0);
    walk(reader, reader.root(), 0);
  } catch (const tav::Exception&) {
    // Refused discs end here.
  }
  return 0;
}
