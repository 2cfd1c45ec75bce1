// The line rules of the tool checks: how the version and identification of
// cdrecord, mkisofs, growisofs, ogg123 and sox are read from what they print.
// Pure functions on output lines (from a child or a recorded transcript);
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// The first two words of a line ("%s %s"), joined by one blank.
std::optional<std::string> firstTwoWords(std::string_view line);

// A line of `cdrecord -version` after the first that names DVD writing,
// which only a modified build adds.
bool namesDvdWriting(std::string_view line);

// A line of mkisofs about its start-up file (".mkisofsrc", or genisoimage's
// ".genisoimagerc" and "/etc/genisoimagerc"), printed before its version.
bool isStartUpFileLine(std::string_view line);

// The version line of `mkisofs -version` among its lines (those about the
// ".mkisofsrc" start-up file already left out): the first one, except that
// genisoimage opens with a fake mkisofs line and names itself in its last.
// Empty when there is none.
std::string mkisofsVersionLine(const std::vector<std::string>& lines);

// growisofs's "* growisofs by <...>, version 7.1,": the version text and
// its major and minor number. Nothing when the line does not name
// growisofs or no "%d.%d" version follows "version ".
struct GrowisofsVersion {
  std::string text;  // "7.1"
  int major = 0;
  int minor = 0;
  bool tooOld() const { return major < 5 || (major == 5 && minor < 10); }
};
std::optional<GrowisofsVersion> growisofsVersion(std::string_view line);

// A name and a version read from a line.
struct ToolVersion {
  std::string name;
  std::string version;
  std::string identification() const { return name + " " + version; }
};

// ogg123's "ogg123 from vorbis-tools 1.4.2" read as "%s %[^:]": the name and
// the rest as its version. Only a line that begins with ogg123's name
// counts: a complaint such as "System error: Permission denied" about its
// configuration files may come first.
std::optional<ToolVersion> ogg123Version(std::string_view line);

// sox 12's "sox: Version 12.17.9" ("%[^:]: Version %s") or sox 14's
// "sox:      SoX v14.4.2" ("%[^:]: SoX v%s"), which no longer matches the
// first form. A path before the name is left out.
std::optional<ToolVersion> soxVersion(std::string_view line);

// Why a tool check could not run its tool, from the tool's result:
// "cannot execute <path>", "exit code %d" or "signal %d".
std::string runFailure(const std::string& path, int result);

}  // namespace tav
