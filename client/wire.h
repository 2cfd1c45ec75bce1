// The command protocol's lines as a client sees them: a server line split
// into its writer tag ("W2 "), its kind (final reply, INFO, HINT, numbered,
// tool output) and text, and the encoding of command arguments at protocol
// level 4 and above. Plain functions without state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tav::client {

// The level this client speaks: every writer's lines arrive, tagged "Wn".
inline constexpr int kProtocolLevel = 6;

enum class LineKind {
  kOk,        // "OK text", the final reply of a command
  kError,     // "ERR text"
  kInfo,      // "INFO text", meant for the person
  kHint,      // "HINT text", meant for the program
  kNumbered,  // "101 text", "701 sector 5", ...
  kTool,      // "CDRECORD ...", "MKISOFS ...", "TAVverify ..."
};

struct ServerLine {
  LineKind kind = LineKind::kTool;
  int writer = 0;    // from the "Wn " tag, counted from 1; 0 without one
  int code = 0;      // of a numbered line
  std::string tool;  // the kind word of a tool line
  std::string text;  // what follows the kind word (or the code) and its blank

  bool isFinal() const { return kind == LineKind::kOk || kind == LineKind::kError; }
};

// Splits one line as received, without its line feed. Never throws: a line
// of no known form is a tool line whose kind is its first word.
ServerLine parseServerLine(std::string_view line);

// One command argument for protocol level 4 and above: every byte outside
// 33-126 and every "%" becomes "%" and two hexadecimal digits, so names
// with blanks or non-ASCII bytes arrive unchanged.
std::string encodeArgument(std::string_view raw);

// The reverse of the server's name encoding ("%20", "%u00E9" as UTF-8).
std::string decodeName(std::string_view encoded);

}  // namespace tav::client
