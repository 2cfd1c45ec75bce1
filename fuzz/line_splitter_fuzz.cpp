// LineSplitter over a tool's output as it arrives in reads of any size: the
// chunk sizes come from the input's hash, and the lines must be the same as
// for the whole output at once (where the tool's writes fall must not
// change the lines).

#include <algorithm>
#include <string>
#include <vector>

#include "process/process_line_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

using tav::LineSplitter;
using tav::fuzz::require;

// Reads as OutputLineReader does: more bytes only while no line is waiting.
std::vector<std::string> splitInChunks(std::string_view output, tav::fuzz::Random& random) {
  static const size_t kReadSizes[] = {1, 2, 3, 17, 512, 4095, 4096};
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (;;) {
    while (!splitter.hasLine() && !splitter.ended()) {
      if (output.empty()) {
        splitter.markEnd();
        break;
      }
      size_t want = kReadSizes[random.below(std::size(kReadSizes))];
      size_t count = std::min({want, splitter.room(), output.size()});
      require(count > 0, "a splitter without a line has room");
      splitter.append(output.substr(0, count));
      output.remove_prefix(count);
    }
    bool waiting = splitter.hasLine();
    std::optional<std::string_view> line = splitter.next();
    require(!waiting || line.has_value(), "a waiting line is given");
    if (!line) return lines;
    require(line->size() <= LineSplitter::kCapacity, "a line holds at most 4096 bytes");
    require(line->find_first_of(std::string_view("\n\r\b", 3)) == std::string_view::npos,
            "no line end inside a line");
    lines.emplace_back(*line);
  }
}

std::string withoutLineEnds(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != '\n' && c != '\r') kept.push_back(c);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view output = tav::fuzz::asText(data, size);
  std::vector<std::string> whole = tav::splitLines(output);
  tav::fuzz::Random random(tav::fuzz::inputHash(output));
  std::vector<std::string> chunked = splitInChunks(output, random);
  require(chunked == whole, "the lines do not depend on the read sizes");
  if (output.find('\b') == std::string_view::npos) {
    std::string joined;
    for (const std::string& line : whole) joined += line;
    require(joined == withoutLineEnds(output), "without backspaces no byte but the line ends is lost");
  }
  return 0;
}
