// The ISO 9660 names mkisofs (genisoimage) gives files and directories,
// by the options it was run with. A disc without Rock Ridge and Joliet
// shows only these names, so the verifier finds a session's file on such a
// disc under the name its options made of it. The rules are genisoimage's
// as measured: upper case, the d-characters, the last dot kept as the
// extension's, the lengths of the name forms, ";1" versions, and the
// options that relax each rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tav::verify {

struct IsoNameRules {
  size_t length = 31;          // 31 with -l or a level from 2, 37 with -max-iso9660-filenames
  bool eightDotThree = false;  // level 1 without -l: 8 + 3 characters
  bool verbatim = false;       // -iso-level 4: the name as it is
  bool omitPeriod = false;     // -d: no "." added to a name without one
  bool omitVersion = false;    // -N: no ";1"
  bool lowercase = false;      // -allow-lowercase
  bool multidot = false;       // -allow-multidot
  bool relaxed = false;        // -relaxed-filenames: printable ASCII stays
  bool noTranslate = false;    // -no-iso-translate: "#", "~" and "-" stay
  bool leadingDots = false;    // -L: a leading "." stays
  size_t jolietLength = 64;    // characters of a Joliet name; 103 with -joliet-long
};

// The rules of a mkisofs command line (its words; other words are
// ignored). Without words: level 1 in 8.3 form, as mkisofs alone.
IsoNameRules isoNameRules(const std::vector<std::string>& words);

// The Joliet name mkisofs writes: the name cut to the Joliet length in
// characters (UTF-8 sequences are kept whole).
std::string jolietName(std::string_view name, const IsoNameRules& rules);

// The directory record name mkisofs writes for a file (with its version
// unless omitted) or a directory.
std::string isoName(std::string_view name, bool directory, const IsoNameRules& rules);

}  // namespace tav::verify
