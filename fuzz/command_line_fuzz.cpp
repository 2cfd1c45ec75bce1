// The command line of the command protocol. The first byte chooses the
// protocol level (its low three bits) and whether code points become UTF-8
// (its high bit); the rest is the line as the connection received it.
// Checked: the split keeps its limits, escapes never produce a NUL byte,
// names sent back are one printable word that the level-4 decoding turns
// into the name again, and the path and number checks mean what they say.

#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol/command_line.h"

namespace {

using tav::fuzz::require;

void checkSplit(std::string_view line, int protocol, bool utf8) {
  tav::CommandLine command = tav::splitCommandLine(line, protocol, utf8);
  require(command.line == line, "the line is kept as received");
  require(command.count() <= tav::kMaxArguments, "at most five arguments");
  require(command.command.find(' ') == std::string::npos, "the command is one word");
  require(command.command.empty() == (line.find_first_not_of(' ') == std::string_view::npos),
          "only a blank line has no command");
  require(command.arg(command.count()).empty() && command.arg(-1).empty(), "missing arguments are empty");
  if (line.find('\0') == std::string_view::npos) {
    for (const std::string& arg : command.args) require(arg.find('\0') == std::string::npos, "no escape gives NUL");
  }
}

void checkName(std::string_view name) {
  std::string encoded = tav::encodeName(name);
  for (char c : encoded) {
    require(static_cast<unsigned char>(c) >= 33 && static_cast<unsigned char>(c) <= 126,
            "a name is sent as printable bytes without blanks");
  }
  if (name.find('\0') == std::string_view::npos) {
    require(tav::decodeArgument(encoded, 4, true) == name, "the level-4 decoding undoes the name encoding");
  }
}

void checkDecimal(std::string_view text) {
  std::optional<int> number = tav::parseDecimal(text);
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (number) {
    require(digits && *number >= 0, "a number is made of digits");
    size_t significant = std::min(text.find_first_not_of('0'), text.size() - 1);
    require(std::to_string(*number) == text.substr(significant), "a number has the value of its digits");
  } else if (digits) {
    size_t significant = text.find_first_not_of('0');
    require(significant != std::string_view::npos && text.size() - significant >= 10,
            "only a number past int is refused");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int protocol = data[0] & 0x07;
  bool utf8 = (data[0] & 0x80) != 0;
  std::string_view line = tav::fuzz::asText(data + 1, size - 1);
  checkSplit(line, protocol, utf8);
  checkName(line);
  tav::fuzz::requireDotDotRule(line, tav::checkPath);
  tav::CommandLine command = tav::splitCommandLine(line, protocol, utf8);
  for (const std::string& arg : command.args) checkDecimal(arg);
  return 0;
}
