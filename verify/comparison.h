// The comparison of a written disc with what the server wrote onto it: a
// session's data directory against the file system of the disc's last
// session, or a track file against the disc's bytes from the session's
// start. Every difference is one "error: ..." line, progress is reported
// as "%d MB, %d" (megabytes compared, files compared). Files on the disc
// that the directory lacks are not differences: a later session carries
// the files of the earlier ones. One object per run, one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "verify/disc_source.h"
#include "verify/iso_names.h"
#include "verify/iso_reader.h"

namespace tav::verify {

struct ComparisonOutput {
  std::function<void(const std::string&)> line;  // one line without line feed
  // Asked between reads; true ends the comparison ("cancelled").
  std::function<bool()> cancelled = [] { return false; };
};

class Comparison {
 public:
  // The name rules say how mkisofs named the files of a disc that has
  // neither Rock Ridge nor Joliet names.
  Comparison(DiscSource& disc, ComparisonOutput output, IsoNameRules rules = {})
      : disc_(disc), output_(std::move(output)), rules_(rules) {}

  // Compares and returns the number of differences. Throws Exception
  // "cancelled", the disc's read errors, or "cannot read <path>".
  int directory(const std::string& path);
  int trackFile(const std::string& path);

 private:
  void compareTree(IsoReader& reader, const IsoEntry& disc, const std::string& path, const std::string& shown);
  void compareFile(IsoReader& reader, const IsoEntry& disc, const std::string& path, const std::string& shown);
  void difference(const std::string& text);
  // Compares `count` bytes at `offset` of a file with what readDisc reads;
  // false (and the difference reported) when they differ.
  bool sameChunk(const std::string& label, uint64_t offset, const char* mine, size_t count,
                 const std::function<void(char*)>& readDisc);
  // Counts the bytes compared; 0 reports the final figures.
  void progress(uint64_t bytes);

  DiscSource& disc_;
  ComparisonOutput output_;
  IsoNameRules rules_;
  int differences_ = 0;
  int files_ = 0;
  uint64_t bytes_ = 0;
  std::string reported_;  // the last progress line
};

}  // namespace tav::verify
