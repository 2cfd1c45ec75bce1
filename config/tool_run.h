// How the configuration runs the tools it checks and probes: a Process
// started with its error output merged into its output (cdrecord, genisoimage
// and ogg123 print their versions and help on standard error), its input
// closed at once, every line handed to the caller. Runs on the calling
// thread; the child is gone when it returns or throws.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct ToolRun {
  std::string path;
  std::vector<std::string> args;
  bool copyOutput = true;  // copy each line into the main log (level 5)
  // "NAME=value" entries the tool gets on top of the server's environment.
  std::vector<std::string> extraEnvironment = {};
};

// Runs the tool to its end; `onLine` sees every line. Returns the result of
// Process::getResult (Process::kCannotExecute when the program could not be
// executed). Throws the Process errors ("fork failed", ...).
int runTool(const ToolRun& run, const std::function<void(std::string_view)>& onLine = {});

}  // namespace tav
