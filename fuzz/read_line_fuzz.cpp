// readLine over a BufferInputStream: the first byte chooses the line buffer
// size (1..256), the rest is the stream. The lines, put together again with
// the line feeds readLine consumed, give back the stream.

#include <string>

#include "foundation/input_stream.h"
#include "fuzz/fuzz_support.h"

using tav::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t bufferSize = static_cast<size_t>(data[0]) + 1;
  std::string_view stream = tav::fuzz::asText(data + 1, size - 1);
  tav::BufferInputStream in(stream);

  std::string rebuilt;
  std::string line;
  size_t lines = 0;
  while (in.readLine(line, bufferSize)) {
    require(line.size() < bufferSize, "a line leaves room for its terminator");
    require(line.find('\n') == std::string::npos, "no line feed inside a line");
    require(++lines <= stream.size(), "every line consumes input");
    rebuilt += line;
    // A line shorter than the buffer ended at a line feed or at the end.
    if (line.size() + 1 < bufferSize && rebuilt.size() < stream.size()) rebuilt += '\n';
  }
  if (bufferSize == 1) {
    require(lines == 0, "a one-byte buffer holds no line");
    return 0;
  }
  require(rebuilt == stream, "the lines give back the stream");
  require(in.read() == -1, "nothing is left after the last line");
  return 0;
}
