/*
 * Runs one child process from start to exit on the calling thread, passing its output line by line
 * to a callback and returning its result.
 */
#include "config/tool_run.h"

#include "process/process.h"

extern char** environ;

namespace tav {

namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

}  // namespace

int runTool(const ToolRun& run, const std::function<void(std::string_view)>& onLine) {
  Process process(run.path);
  for (const std::string& arg : run.args) process.addArg(arg);
  if (!run.extraEnvironment.empty()) process.setEnvironment(environmentWith(run.extraEnvironment));
  if (run.copyOutput) process.setLogFile();
  process.logCommandLine();
  process.start();
  process.closeInput();
  while (std::optional<std::string_view> line = process.readLine()) {
    // Reading goes on even without a callback, so the output is drained to its end before the
    // result is asked for.
    if (onLine) onLine(*line);
  }
  return process.getResult();
}

}  // namespace tav
