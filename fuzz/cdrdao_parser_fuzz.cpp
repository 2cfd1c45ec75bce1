// The cdrdao line rules over a tool's whole output, cut into lines as the
// Process cuts them. Checked: no exception at all, progress only from a
// "Wrote" line, and figures left alone by every other line.

#include <string>

#include "process/cdrdao.h"
#include "process/process_line_reader.h"
#include "fuzz/fuzz_support.h"

using tav::CdrdaoParser;
using tav::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view output = tav::fuzz::asText(data, size);
  tav::MediumState medium;
  CdrdaoParser parser(&medium);
  for (const std::string& line : tav::splitLines(output)) {
    tav::WriteProgress before = parser.progress();
    bool dataBefore = medium.firstTrackIsData;
    parser.examine(line);
    tav::WriteProgress after = parser.progress();
    (void)after.percentage();  // must be defined for any figures
    if (parser.lastLineKind() == CdrdaoParser::kProgress) {
      require(line.rfind("Wrote", 0) == 0, "progress comes from a Wrote line");
    } else {
      require(after.writtenMB == before.writtenMB && after.totalMB == before.totalMB && after.fifo == before.fifo,
              "other lines leave the progress alone");
    }
    if (medium.firstTrackIsData && !dataBefore) {
      require(line.find("DATA") != std::string::npos, "a data track is seen on a DATA row");
    }
  }
  return 0;
}
