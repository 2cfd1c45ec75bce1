// Configuration lines: the line syntax over a whole file text, then the
// integer and boolean rules over every value, as reading a configuration
// file applies them.

#include <string>

#include "config/config_item.h"
#include "config/config_syntax.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using tav::fuzz::require;

// Only space and tab count as blank. A carriage return does not, so a value ending in one passes
// the trailing-blank check.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// An empty part passes wherever it points, since an empty view may have a null pointer. Any other
// part is compared by address, so equal bytes held in a copy would fail.
bool within(std::string_view part, std::string_view text) {
  return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

void checkLine(const tav::ConfigLine& line, std::string_view text) {
  require(within(line.key, text) && within(line.value, text), "key and value lie inside the text");
  require(line.key.size() + line.value.size() < tav::kConfigLineBuffer, "a line fits the line buffer");
  require(!line.key.empty() || !line.value.empty(), "a line carries a key or a value");
  for (char c : line.key) require(!isBlank(c) && c != '=' && c != '\n' && c != '\0', "key without separators");
  for (char c : line.value) require(c != '\n' && c != '\0', "value without line end");
  // front() and back() are undefined on an empty view, so a line with only a key skips these
  // checks.
  if (!line.value.empty()) {
    require(!isBlank(line.value.front()) && line.value.front() != '=', "value starts after the separators");
    require(!isBlank(line.value.back()), "value without trailing blanks");
  }
}

// A value may be refused, but only with a tav::Exception carrying the expected message. Any other
// exception type passes through both handlers and ends the run.
void checkValueRules(std::string_view value) {
  try {
    int number = tav::parseConfigInteger(value);
    require(tav::parseConfigInteger(tav::valueText(number)) == number, "an integer reads back as written");
  } catch (const tav::Exception& e) {
    require(e.message().rfind("invalid integer <", 0) == 0, "integer errors name the value");
  }
  try {
    bool on = tav::parseBoolean(value);
    require(tav::parseBoolean(on ? "on" : "off") == on, "a boolean reads back as written");
  } catch (const tav::Exception& e) {
    require(e.message() == "invalid boolean", "boolean errors say so");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = tav::fuzz::asText(data, size);
  int lastNumber = 0;
  tav::forEachConfigLine(text, [&](const tav::ConfigLine& line) {
    // Starting from 0 makes the first number at least 1. Gaps are allowed: 2 followed by 5 passes.
    require(line.number > lastNumber, "line numbers increase");
    lastNumber = line.number;
    checkLine(line, text);
    checkValueRules(line.value);
  });
  // For an empty input this means no line was reported at all.
  require(static_cast<size_t>(lastNumber) <= size, "no more lines than bytes");
  return 0;
}
