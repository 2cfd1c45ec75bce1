/*
 * Predicts the names mkisofs gives a session's files, so that they can be looked up on a disc.
 * isoNameRules turns the option words of the run into a set of rules, which isoName and jolietName
 * then apply to one name at a time. isoName splits a name at its extension dot, translates both
 * parts character by character, and lets directoryName or fileName shorten and join them. Nothing
 * is kept between calls, and collisions between names are left to the caller.
 */
#include "verify/iso_names.h"

#include <algorithm>
#include <cstdlib>

namespace tav::verify {

namespace {

constexpr size_t kLongLength = 31;
constexpr size_t kMaxLength = 37;
constexpr size_t kVerbatimLength = 207;
constexpr size_t kBaseLength83 = 8;
constexpr size_t kExtensionLength83 = 3;
constexpr size_t kJolietLongLength = 103;

// Ties an option word to the member it switches on; several words may set the same one.
struct Flag {
  std::string_view word;
  bool IsoNameRules::*flag;
};
constexpr Flag kFlags[] = {
    {"-d", &IsoNameRules::omitPeriod},
    {"-omit-period", &IsoNameRules::omitPeriod},
    {"-N", &IsoNameRules::omitVersion},
    {"-omit-version-number", &IsoNameRules::omitVersion},
    {"-allow-lowercase", &IsoNameRules::lowercase},
    {"-allow-multidot", &IsoNameRules::multidot},
    {"-relaxed-filenames", &IsoNameRules::relaxed},
    {"-no-iso-translate", &IsoNameRules::noTranslate},
    {"-L", &IsoNameRules::leadingDots},
    {"-allow-leading-dots", &IsoNameRules::leadingDots},
};

// -U: every relaxation at once, in the long form.
void untranslated(IsoNameRules& rules) {
  for (const Flag& flag : kFlags) rules.*flag.flag = true;
}

// The dot that starts the extension: the last one, unless it ends the name
// or comes before a "~" and an earlier one exists. None for a leading dot
// that is not kept, which only hides the file.
size_t extensionDot(std::string_view name, const IsoNameRules& rules) {
  // In "file.txt.~1~" the last dot stands before "~", so the dot at 4 is taken and the extension
  // is "txt.~1~". "notes." has no earlier dot and keeps its own, with an empty extension. The test
  // for dot > 0 keeps dot - 1 from wrapping round.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && (dot + 1 == name.size() || name[dot + 1] == '~') && dot > 0) {
    size_t earlier = name.rfind('.', dot - 1);
    if (earlier != std::string_view::npos) dot = earlier;
  }
  if (dot == 0 && !rules.leadingDots) return std::string_view::npos;
  return dot;
}

char translated(char c, size_t position, const IsoNameRules& rules) {
  if (c >= 'a' && c <= 'z') return rules.lowercase ? c : static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return c;
  // A dot that does not start the extension; a leading one is hidden
  // unless leading dots may stay.
  if (c == '.') return (position > 0 || rules.leadingDots) && rules.multidot ? '.' : '_';
  if (rules.relaxed && c >= 0x20 && c < 0x7F) return c;
  if (rules.noTranslate && (c == '#' || c == '~' || c == '-')) return c;
  return '_';
}

// The offset is the part's place in the whole name, so a dot inside the extension is not taken for
// a leading one.
std::string translatedPart(std::string_view part, size_t offset, const IsoNameRules& rules) {
  std::string out;
  for (size_t i = 0; i < part.size(); ++i) out += translated(part[i], offset + i, rules);
  return out;
}

// genisoimage's two abbreviations of a compressed tar file and a
// compressed PostScript file, unless several dots may stay.
std::string abbreviated(std::string_view name, const IsoNameRules& rules) {
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {{".tar.gz", ".tgz"},
                                                                              {".ps.gz", ".psz"}};
  std::string text(name);
  if (rules.multidot) return text;
  for (const auto& [suffix, replacement] : kShort) {
    // A name that is only the suffix stays as it is; "backup.tar.gz" becomes "backup.tgz".
    if (text.size() > suffix.size() && text.ends_with(suffix)) {
      return text.substr(0, text.size() - suffix.size()) + std::string(replacement);
    }
  }
  return text;
}

std::string directoryName(const std::string& base, const std::string* extension, const IsoNameRules& rules) {
  if (rules.eightDotThree) {
    std::string out = base.substr(0, kBaseLength83);
    if (extension) out += "." + extension->substr(0, kExtensionLength83);
    return out;
  }
  // Directories get neither an added period nor a version, and the cut applies to base and
  // extension together.
  return (extension ? base + "." + *extension : base).substr(0, rules.length);
}

std::string fileName(std::string base, const std::string* extension, const IsoNameRules& rules) {
  // "A file with a rather long Name.text" gives A_FILE_W.TEX here, before the version is added.
  if (rules.eightDotThree) {
    base.resize(std::min(base.size(), kBaseLength83));
    if (extension) return base + "." + extension->substr(0, kExtensionLength83);
    return rules.omitPeriod ? base : base + ".";
  }
  size_t length = rules.length;
  if (!extension) {
    // The added "." takes one place; the longest form leaves one more free.
    size_t kept = rules.omitPeriod ? length : (length == kMaxLength ? length - 2 : length - 1);
    // A length of 31 keeps 30 characters and the period; 37 keeps 35.
    base.resize(std::min(base.size(), kept));
    return rules.omitPeriod ? base : base + ".";
  }
  std::string ext = *extension;
  if (base.size() + 1 + ext.size() > length) {
    // A long extension keeps what the base leaves, but at least half.
    size_t half = (length - 1) / 2;
    // With a length of 31, a base of 20 and an extension of 20 leave room for 10, but half is 15,
    // so both end up with 15. A base of 30 with "TEXT" keeps the extension whole and is cut to 26.
    size_t room = base.size() + 1 < length ? length - 1 - base.size() : 0;
    ext.resize(std::min(ext.size(), std::max(room, half)));
    base.resize(std::min(base.size(), length - 1 - ext.size()));
  }
  return base + "." + ext;
}

}  // namespace

IsoNameRules isoNameRules(const std::vector<std::string>& words) {
  IsoNameRules rules;
  bool full = false;
  bool longest = false;
  int level = 1;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    for (const Flag& flag : kFlags) {
      if (word == flag.word) rules.*flag.flag = true;
    }
    if (word == "-l" || word == "-full-iso9660-filenames") full = true;
    if (word == "-max-iso9660-filenames") longest = true;
    if (word == "-joliet-long") rules.jolietLength = kJolietLongLength;
    if (word == "-U" || word == "-untranslated-filenames") {
      untranslated(rules);
      full = true;
    }
    // Steps over the value, so it is not tested as an option itself. The last level given counts.
    if (word == "-iso-level" && i + 1 < words.size()) level = std::atoi(words[++i].c_str());
  }
  rules.verbatim = level >= 4;
  // Short 8.3 names apply only when no option asks for longer ones and the level is below 2.
  rules.eightDotThree = !full && !longest && level < 2;
  if (longest) {
    rules.length = kMaxLength;
    rules.omitVersion = true;
  }
  if (rules.verbatim) rules.omitVersion = true;
  return rules;
}

std::string jolietName(std::string_view name, const IsoNameRules& rules) {
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    bool continuation = (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
    // Only the first byte of a UTF-8 character is counted, and the cut falls just before the first
    // one past the limit, so no character is split.
    if (!continuation && characters++ == rules.jolietLength) return std::string(name.substr(0, i));
  }
  return std::string(name);
}

std::string isoName(std::string_view name, bool directory, const IsoNameRules& rules) {
  // Level 4 skips translation, period and version, for files and directories alike.
  if (rules.verbatim) return std::string(name.substr(0, kVerbatimLength));
  std::string text = directory ? std::string(name) : abbreviated(name, rules);
  size_t dot = extensionDot(text, rules);
  std::string base = translatedPart(std::string_view(text).substr(0, std::min(dot, text.size())), 0, rules);
  std::string extension;
  if (dot != std::string::npos) extension = translatedPart(std::string_view(text).substr(dot + 1), dot + 1, rules);
  // A null extension differs from an empty one: under -d "notes" becomes NOTES;1, while "notes."
  // keeps its period as NOTES.;1.
  const std::string* ext = dot == std::string::npos ? nullptr : &extension;
  if (directory) return directoryName(base, ext, rules);
  std::string out = fileName(base, ext, rules);
  return rules.omitVersion ? out : out + ";1";
}

}  // namespace tav::verify
