// A program on a pseudo-terminal, as a person at a terminal runs it: for
// tools that switch the echo off or read a password. Test threads; the run
// ends when the program does (or after `limit`).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tav::test {

struct TerminalRun {
  std::string output;  // everything the terminal showed
  size_t typed = 0;    // answers given
};

// Runs `script` with /bin/sh -c on a new pseudo-terminal, `program` as $0
// and exactly `env`; each time `prompt` appears anew in the output, the
// next of `answers` is typed.
TerminalRun runOnTerminal(const std::string& script, const std::string& program, std::vector<std::string> env,
                          std::string_view prompt, const std::vector<std::string>& answers,
                          std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace tav::test
