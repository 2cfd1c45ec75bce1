// The cdrecord line rules over a tool's whole output, cut into lines as the
// Process cuts them. Whether the writer's figures are kept and whether
// overburning is allowed come from the input's hash. Checked: no exception
// at all, operation codes and tray state within range, and a verdict text
// that is one of the rules' own, never text of the tool's.

#include <set>
#include <string>

#include "process/cdrecord_parser.h"
#include "process/process_line_reader.h"
#include "foundation/clock.h"
#include "fuzz/fuzz_support.h"

namespace {

using tav::CdrecordParser;
using tav::fuzz::require;

bool validOperation(int operation) { return operation >= -1 && operation <= 255; }

void checkState(const CdrecordParser& parser, const tav::MediumState* medium) {
  require(validOperation(parser.currentOperation()), "current operation is a SCSI operation code or none");
  require(validOperation(parser.firstFailedOperation()) && validOperation(parser.lastFailedOperation()),
          "failed operations are SCSI operation codes or none");
  require((parser.firstFailedOperation() < 0) == (parser.lastFailedOperation() < 0),
          "a first failure comes with a last one");
  require(parser.tray() >= -1 && parser.tray() <= 1, "tray state is unknown, closed or open");
  if (medium != nullptr) require(medium->writingSpeed != 0, "a writing speed divides");
  tav::WriteProgress progress = parser.progress();
  (void)progress.percentage();  // must be defined for any figures
  std::optional<std::string> error = parser.firstErrorText();
  if (parser.firstFailedOperation() < 0) {
    require(error.has_value() == parser.mayNotFit(), "an error text only after a failure or a misfit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> kVerdicts = {
      "can't read first writable address", "Hardware error. Try again!",
      "Trying to use high speed medium on low speed writer.", "may not fit", "restartWithoutMulti"};
  std::string_view output = tav::fuzz::asText(data, size);
  uint64_t hash = tav::fuzz::inputHash(output);

  tav::ManualClock clock(1700000000);
  tav::MediumState medium;
  tav::MediumState* kept = (hash & 1) != 0 ? nullptr : &medium;
  CdrecordParser parser(kept, clock);
  parser.setOverburn((hash & 2) != 0);
  for (const std::string& line : tav::splitLines(output)) {
    tav::LineVerdict verdict = parser.examine(line);
    if (verdict) {
      require(kVerdicts.count(verdict.error) == 1, "a verdict is one of the rules' own texts");
      require(verdict.terminateTool == (verdict.error == "may not fit" || verdict.error == "restartWithoutMulti"),
              "only a write that must not start stops the tool");
    }
    checkState(parser, kept);
    clock.advance(1);
  }
  return 0;
}
