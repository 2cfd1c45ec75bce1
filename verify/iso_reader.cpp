/*
 * Finds the ISO 9660 file system of a session, lists its directories and reads bytes of its files,
 * all through the DiscSource. The constructor settles once which names count: it reads the primary
 * descriptor, looks for Rock Ridge in the first record of the root, and only without it searches
 * the next descriptors for a Joliet tree. The root and the two flags it leaves behind steer each
 * later list call, so a walk starts at root() and goes on with entries the same reader returned.
 */
#include "verify/iso_reader.h"

#include <algorithm>
#include <cstring>

#include "foundation/exception.h"

namespace tav::verify {

namespace {

// Offsets in a volume descriptor and a directory record (ECMA-119).
constexpr size_t kVolumeBlocksOffset = 80;
constexpr size_t kEscapeOffset = 88;
constexpr size_t kRootRecordOffset = 156;
constexpr size_t kPreparerOffset = 446;
constexpr size_t kPreparerLength = 128;
constexpr size_t kRecordNameOffset = 33;
constexpr int kDirectoryFlag = 2;
constexpr long kLastDescriptorSearch = 32;  // descriptors a session may hold
// A disc is outside input: a directory larger than this is refused rather
// than read into memory.
constexpr uint64_t kMaxDirectoryBytes = 16 * 1024 * 1024;

// Assembles the number byte by byte, so the host's byte order does not matter: 00 08 00 00 gives
// 2048. ISO 9660 records these numbers in both byte orders, the little endian half first, and the
// offsets used here point at that half.
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string trimmed(const char* text, size_t length) {
  std::string s(text, length);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// A Joliet name: UCS-2 big endian, turned into UTF-8.
std::string fromUcs2(const unsigned char* p, size_t length) {
  // Code units below 0x80 take one byte, below 0x800 two, the rest three: 00 FC becomes C3 BC. An
  // odd last byte is ignored.
  std::string out;
  for (size_t i = 0; i + 1 < length; i += 2) {
    unsigned c = static_cast<unsigned>(p[i]) << 8 | p[i + 1];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The version has to go first, because only then is a bare final dot at the end: "README.;1"
// becomes "README." and then "README", while "A.TXT;1" becomes "A.TXT".
std::string withoutVersion(std::string name) {
  size_t semicolon = name.rfind(';');
  if (semicolon != std::string::npos) name.erase(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// The ISO side of one directory record.
IsoEntry parseRecord(const unsigned char* record, bool joliet) {
  // Nothing here checks lengths: the caller must know that the record with its whole name lies
  // inside the buffer. list tests this beforehand, and a root record fits in its descriptor's
  // sector whatever its length byte says.
  IsoEntry entry;
  entry.extent = static_cast<long>(le32(record + 2));
  entry.size = le32(record + 10);
  entry.directory = (record[25] & kDirectoryFlag) != 0;
  size_t nameLength = record[32];
  const unsigned char* name = record + kRecordNameOffset;
  entry.recordName = joliet ? fromUcs2(name, nameLength) : std::string(reinterpret_cast<const char*>(name), nameLength);
  entry.name = withoutVersion(entry.recordName);
  return entry;
}

}  // namespace

VolumeDescriptor readVolumeDescriptor(DiscSource& disc, long sector) {
  std::optional<VolumeDescriptor> volume = findVolumeDescriptor(disc, sector);
  if (!volume) throw Exception::format("no ISO 9660 file system at sector %ld", sector);
  return *volume;
}

std::optional<VolumeDescriptor> findVolumeDescriptor(DiscSource& disc, long sector) {
  std::vector<char> block(kSectorSize);
  disc.read(sector, 1, block.data());
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  // Type 1 marks the primary descriptor; a supplementary one (2) or the terminator (255) also
  // bears "CD001" but counts as none here.
  if (p[0] != 1 || std::memcmp(p + 1, "CD001", 5) != 0) return std::nullopt;
  VolumeDescriptor volume;
  volume.preparerId = trimmed(block.data() + kPreparerOffset, kPreparerLength);
  volume.volumeBlocks = static_cast<long>(le32(p + kVolumeBlocksOffset));
  volume.root = parseRecord(p + kRootRecordOffset, false);
  volume.root.directory = true;
  return volume;
}

IsoReader::IsoReader(DiscSource& disc, long sessionStart) : disc_(disc) {
  // The first 16 sectors of a session are the system area, so a session at 10000 has its primary
  // descriptor at 10016.
  long first = sessionStart + 16;
  root_ = readVolumeDescriptor(disc, first).root;
  // Rock Ridge announces itself in the root's "." record (SUSP "SP").
  std::vector<char> rootBlock = readExtent(root_.extent, kSectorSize);
  const auto* dot = reinterpret_cast<const unsigned char*>(rootBlock.data());
  // A pad byte follows a name of even length so that the system use area starts at an even offset.
  // The "." record has a one-byte name, which puts the area at 33 + 1 = 34; an SP field takes 7
  // bytes, so the record must be at least 41 long.
  size_t dotUse = kRecordNameOffset + dot[32] + (dot[32] % 2 == 0 ? 1 : 0);
  rockRidge_ = dot[0] >= dotUse + 7 && std::memcmp(dot + dotUse, "SP", 2) == 0;
  if (rockRidge_) return;
  // Without Rock Ridge, the Joliet tree keeps the long names.
  std::vector<char> block(kSectorSize);
  // Looks at up to 31 sectors after the primary descriptor and stops early at the terminator or at
  // a sector that is no descriptor.
  for (long sector = first + 1; sector < first + kLastDescriptorSearch; ++sector) {
    disc_.read(sector, 1, block.data());
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    if (p[0] == 255 || std::memcmp(p + 1, "CD001", 5) != 0) break;
    if (p[0] == 2 && p[kEscapeOffset] == '%' && p[kEscapeOffset + 1] == '/') {
      joliet_ = true;
      // Joliet has directory records of its own, so replacing the root moves the whole later walk
      // into that tree.
      root_ = parseRecord(p + kRootRecordOffset, true);
      root_.directory = true;
      break;
    }
  }
}

std::vector<char> IsoReader::readExtent(long extent, uint64_t size) {
  if (size > kMaxDirectoryBytes) throw Exception::format("directory at sector %ld too large", extent);
  // Rounds up to whole sectors: 2049 bytes take 2. Size 0 still reads one sector, so the buffer is
  // never empty and the constructor can look at a first record.
  long sectors = static_cast<long>((size + kSectorSize - 1) / kSectorSize);
  std::vector<char> data(static_cast<size_t>(std::max(sectors, 1L) * kSectorSize));
  disc_.read(extent, std::max(sectors, 1L), data.data());
  return data;
}

std::vector<IsoEntry> IsoReader::list(const IsoEntry& directory) {
  std::vector<char> data = readExtent(directory.extent, directory.size);
  std::vector<IsoEntry> entries;
  size_t end = std::min<size_t>(data.size(), directory.size);
  size_t at = 0;
  while (at < end) {
    const auto* record = reinterpret_cast<const unsigned char*>(data.data() + at);
    size_t length = record[0];
    if (length == 0) {
      // Records never cross a sector; the rest of this one is padding.
      at = (at / kSectorSize + 1) * kSectorSize;
      continue;
    }
    // A record needs its 33 fixed bytes and at least one byte of name, and must end inside the
    // data. A damaged one ends the listing, and the entries found before it are returned.
    if (length < kRecordNameOffset + 1 || at + length > data.size()) break;
    size_t nameLength = record[32];
    if (kRecordNameOffset + nameLength > length) break;
    bool special = nameLength == 1 && (record[33] == 0 || record[33] == 1);
    if (!special) {
      IsoEntry entry = parseRecord(record, joliet_);
      if (rockRidge_) {
        size_t use = kRecordNameOffset + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        std::string rrName;
        std::string target;
        bool sawName = false;
        // The system use area, with its continuation areas ("CE").
        std::vector<char> continuation;
        const unsigned char* area = record + use;
        size_t areaLength = length > use ? length - use : 0;
        // Covers the record's own area and at most seven continuations, so a chain of CE fields
        // that leads back to itself still comes to an end.
        for (int hops = 0; hops < 8 && area != nullptr; ++hops) {
          long ceBlock = -1;
          size_t ceOffset = 0;
          size_t ceLength = 0;
          for (size_t i = 0; i + 4 <= areaLength;) {
            const unsigned char* field = area + i;
            size_t fieldLength = field[2];
            // The length counts the four header bytes too; a smaller value, above all 0, would
            // keep the loop from moving on.
            if (fieldLength < 4 || i + fieldLength > areaLength) break;
            if (std::memcmp(field, "NM", 2) == 0 && fieldLength >= 5) {
              // A long name may be spread over several NM fields, so the parts are appended. Flags
              // 2 and 4 stand for "." and ".." and bring no text.
              if ((field[4] & 6) == 0) rrName.append(reinterpret_cast<const char*>(field + 5), fieldLength - 5);
              sawName = true;
            } else if (std::memcmp(field, "SL", 2) == 0 && fieldLength >= 5) {
              entry.symlink = true;
              // Each component is a flags byte, a length byte and its text. Components "..", "lib"
              // and "x" give "../lib/x"; the root flag sets "/", after which "usr" gets no second
              // slash and gives "/usr".
              for (size_t c = 5; c + 2 <= fieldLength;) {
                unsigned flags = field[c];
                size_t componentLength = field[c + 1];
                if (c + 2 + componentLength > fieldLength) break;
                if (!target.empty() && target.back() != '/') target += '/';
                if (flags & 2) target += ".";
                else if (flags & 4) target += "..";
                else if (flags & 8) target.assign(1, '/');
                else target.append(reinterpret_cast<const char*>(field + c + 2), componentLength);
                c += 2 + componentLength;
              }
            } else if (std::memcmp(field, "CE", 2) == 0 && fieldLength >= 28) {
              ceBlock = static_cast<long>(le32(field + 4));
              ceOffset = le32(field + 12);
              ceLength = le32(field + 20);
            } else if (std::memcmp(field, "ST", 2) == 0) {
              break;
            }
            i += fieldLength;
          }
          area = nullptr;
          // Offset and length are each held to one sector, so a continuation costs a read of two
          // sectors at most.
          if (ceBlock >= 0 && ceLength <= kSectorSize && ceOffset < kSectorSize) {
            continuation = readExtent(ceBlock, ceOffset + ceLength);
            area = reinterpret_cast<const unsigned char*>(continuation.data() + ceOffset);
            areaLength = ceLength;
          }
        }
        if (sawName) entry.name = rrName;
        entry.linkTarget = target;
      }
      entries.push_back(std::move(entry));
    }
    at += length;
  }
  return entries;
}

// The disc gives whole sectors only, so the range is widened and then cut out: offset 5000 with
// count 100 reads one sector, the file's third, and skips 904 bytes in it. The caller keeps the
// range within the file.
void IsoReader::readFile(const IsoEntry& file, uint64_t offset, size_t count, char* out) {
  long first = file.extent + static_cast<long>(offset / kSectorSize);
  size_t skip = static_cast<size_t>(offset % kSectorSize);
  long sectors = static_cast<long>((skip + count + kSectorSize - 1) / kSectorSize);
  std::vector<char> data(static_cast<size_t>(sectors * kSectorSize));
  disc_.read(first, sectors, data.data());
  std::memcpy(out, data.data() + skip, count);
}

}  // namespace tav::verify
