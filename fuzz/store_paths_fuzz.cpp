// The store's names and the client path check, over two texts split at the
// first NUL of the input (an owner id and a session id, or two owner ids).
// Checked: a safe path component never holds "/" and is never "." or "..",
// and it decodes to its id again (so different ids never share a
// directory); session names likewise; the path check refuses exactly the
// paths with a ".." component.

#include <string>

#include "fuzz/fuzz_support.h"
#include "store/paths.h"

namespace {

using tav::fuzz::require;

bool safeComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The inverse of safePathComponent, read from left to right.
std::string decodeComponent(std::string_view component) {
  if (component == "%") return "";
  std::string id;
  for (size_t i = 0; i < component.size(); ++i) {
    std::string_view code = component.substr(i, 3);
    if (code == "%25" || code == "%2F" || code == "%2E") {
      id += code == "%25" ? '%' : code == "%2F" ? '/' : '.';
      i += 2;
    } else {
      id += component[i];
    }
  }
  return id;
}

void checkComponent(std::string_view id) {
  std::string component = tav::safePathComponent(id);
  require(safeComponent(component), "a safe component is one plain name");
  require(decodeComponent(component) == id, "a safe component decodes to its id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [first, second] = tav::fuzz::splitAtNul(tav::fuzz::asText(data, size));
  checkComponent(first);
  checkComponent(second);
  if (first != second) {
    require(tav::safePathComponent(first) != tav::safePathComponent(second), "different ids, different names");
  }
  std::string session = tav::sessionName(first, second);
  require(safeComponent(session) && session.size() <= 64, "a session name is one plain name of 64 bytes");
  tav::fuzz::requireDotDotRule(first, tav::checkClientPath);
  tav::fuzz::requireDotDotRule(second, tav::checkClientPath);
  require(!tav::parentOf(first).empty(), "every path has a parent");
  return 0;
}
