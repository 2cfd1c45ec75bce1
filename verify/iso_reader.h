// IsoReader reads the ISO 9660 file system of a disc's last session the
// way a mounted disc shows it: Rock Ridge names, modes and symbolic links
// where the image has them, else the Joliet names, else the plain ISO
// names without their ";1" versions. It reads through a DiscSource; one
// object per run, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "verify/disc_source.h"

namespace tav::verify {

struct IsoEntry {
  std::string name;
  std::string recordName;  // the ISO 9660 name as recorded, version included
  bool directory = false;
  bool symlink = false;
  std::string linkTarget;  // Rock Ridge SL, components joined by "/"
  long extent = 0;         // first sector
  uint64_t size = 0;       // bytes
};

// The primary volume descriptor at `sector` as far as the verifier needs
// it. Throws Exception "no ISO 9660 file system at sector %ld".
struct VolumeDescriptor {
  std::string preparerId;  // trailing blanks removed
  IsoEntry root;
  long volumeBlocks = 0;
};
VolumeDescriptor readVolumeDescriptor(DiscSource& disc, long sector);
// The same, none when the sector holds no primary volume descriptor. Read
// errors are thrown.
std::optional<VolumeDescriptor> findVolumeDescriptor(DiscSource& disc, long sector);

class IsoReader {
 public:
  // The file system whose volume descriptors start at session start + 16.
  IsoReader(DiscSource& disc, long sessionStart);

  const IsoEntry& root() const { return root_; }
  // The entries of a directory without "." and "..". Throws Exception
  // "cannot read sector %ld" for an unreadable disc.
  std::vector<IsoEntry> list(const IsoEntry& directory);
  // Reads `count` bytes of a file from byte `offset` into `out`.
  void readFile(const IsoEntry& file, uint64_t offset, size_t count, char* out);
  bool rockRidge() const { return rockRidge_; }
  // Neither Rock Ridge nor Joliet: the names are mkisofs's ISO 9660 names.
  bool plainNames() const { return !rockRidge_ && !joliet_; }
  bool joliet() const { return joliet_; }

 private:
  std::vector<char> readExtent(long extent, uint64_t size);

  DiscSource& disc_;
  IsoEntry root_;
  bool rockRidge_ = false;
  bool joliet_ = false;
};

}  // namespace tav::verify
