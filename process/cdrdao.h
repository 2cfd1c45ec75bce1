// CdrdaoParser applies the cdrdao line rules to one output line at a time
// (the source's first track, the copy progress); Cdrdao is the Process of one
// cdrdao run whose lines pass them. No I/O in the parser, so transcripts and
// fuzzers drive it too. One thread; the MediumState is written on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "process/medium_state.h"
#include "process/process.h"

namespace tav {

class CdrdaoParser {
 public:
  enum LineKind { kOtherLine = 0, kProgress = 1 };

  // `medium` may be null.
  explicit CdrdaoParser(MediumState* medium) : medium_(medium) {}

  // Examines one line (without its end). Never throws.
  void examine(std::string_view line);

  LineKind lastLineKind() const { return lastLineKind_; }
  // Megabytes written and total, and cdrdao's own buffer fill in percent.
  WriteProgress progress() const { return progress_; }

 private:
  MediumState* medium_;
  LineKind lastLineKind_ = kOtherLine;
  WriteProgress progress_{0, 0, 0};
};

class Cdrdao : public Process {
 public:
  // `path` is the configured cdrdao program.
  Cdrdao(std::string path, MediumState* medium, ProcessServices services = {})
      : Process(std::move(path), services), parser_(medium) {}

  // Process::readLine (throws "timeout" likewise), then the line rules.
  std::optional<std::string_view> readLine(int timeoutSeconds = 0) override;

  const CdrdaoParser& parser() const { return parser_; }
  WriteProgress progress() const { return parser_.progress(); }

 private:
  CdrdaoParser parser_;
};

}  // namespace tav
