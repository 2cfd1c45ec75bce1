/*
 * Reads versions and names out of single lines of tool output and words the reason for a failed
 * run. The functions keep no state and start no process, so the checks can feed them line by line.
 * A line that does not fit gives an empty result instead of an exception, which lets a caller go
 * on to the next line. The parsers share takeWord(), which consumes its argument.
 */
#include "config/tool_rules.h"

#include <cstdio>

#include "process/process.h"

namespace tav {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view skipWhiteSpace(std::string_view text) {
  size_t start = text.find_first_not_of(kWhiteSpace);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The word at the start (after white space) and the text after it.
std::string_view takeWord(std::string_view& text) {
  // `text` is the caller's own view and moves past the word, so repeated calls yield one word
  // after another and an empty one at the end.
  text = skipWhiteSpace(text);
  size_t end = text.find_first_of(kWhiteSpace);
  std::string_view word = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  return word;
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "%[^:]: <label>%s": the text before the first colon (at least one
// character), then the label after any white space, then a word.
std::optional<ToolVersion> nameColonLabelWord(std::string_view line, std::string_view label) {
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = skipWhiteSpace(line.substr(colon + 1));
  // The label may touch the word after it: in "sox:      SoX v14.4.2" the label "SoX v" is removed
  // and "14.4.2" remains.
  if (rest.substr(0, label.size()) != label) return std::nullopt;
  rest.remove_prefix(label.size());
  std::string_view version = takeWord(rest);
  if (version.empty()) return std::nullopt;
  // sox names itself as it was started, path and all.
  return ToolVersion{std::string(baseName(line.substr(0, colon))), std::string(version)};
}

}  // namespace

bool isStartUpFileLine(std::string_view line) {
  return contains(line, ".mkisofsrc") || contains(line, "genisoimagerc");
}

std::optional<std::string> firstTwoWords(std::string_view line) {
  std::string_view first = takeWord(line);
  std::string_view second = takeWord(line);
  if (first.empty() || second.empty()) return std::nullopt;
  return std::string(first) + " " + std::string(second);
}

bool namesDvdWriting(std::string_view line) { return contains(line, "DVD") || contains(line, "dvd"); }

std::string mkisofsVersionLine(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  if (contains(lines.front(), "is not what you see here")) return lines.back();
  return lines.front();
}

std::optional<GrowisofsVersion> growisofsVersion(std::string_view line) {
  if (!contains(line, "growisofs by")) return std::nullopt;
  size_t at = line.find("version ");
  if (at == std::string_view::npos) return std::nullopt;
  // 8 is the length of "version ", so the rest starts at the number; "7.1," then loses its comma
  // below.
  std::string_view rest = line.substr(at + 8);
  std::string_view word = takeWord(rest);
  while (!word.empty() && word.back() == ',') word.remove_suffix(1);
  GrowisofsVersion version;
  version.text = std::string(word);
  char end = 0;
  // Both numbers are required: "7.1" fills two fields and passes, "seven" fills none.
  if (std::sscanf(version.text.c_str(), "%d.%d%c", &version.major, &version.minor, &end) < 2) return std::nullopt;
  return version;
}

std::optional<ToolVersion> ogg123Version(std::string_view line) {
  std::string_view rest = line;
  std::string_view name = baseName(takeWord(rest));
  rest = skipWhiteSpace(rest);
  // Without a colon find() gives npos and the whole rest is the version.
  std::string_view version = rest.substr(0, rest.find(':'));
  if (name != "ogg123" || version.empty()) return std::nullopt;
  return ToolVersion{std::string(name), std::string(version)};
}

std::optional<ToolVersion> soxVersion(std::string_view line) {
  // The older form "sox: Version 12.17.9" is tried first, then "sox: SoX v14.4.2".
  if (std::optional<ToolVersion> old = nameColonLabelWord(line, "Version")) return old;
  return nameColonLabelWord(line, "SoX v");
}

std::string runFailure(const std::string& path, int result) {
  if (result == Process::kCannotExecute) return "cannot execute " + path;
  // Results from 1000 up carry a signal number: 1009 reads "signal 9", while 2 reads "exit code
  // 2". The test for kCannotExecute has to come before both.
  if (result >= 1000) return "signal " + std::to_string(result - 1000);
  return "exit code " + std::to_string(result);
}

}  // namespace tav
