#include "config/tool_run.h"

#include "engine/process.h"

namespace tav {

int runTool(const ToolRun& run, const std::function<void(std::string_view)>& onLine) {
  Process process(run.path);
  for (const std::string& arg : run.args) process.addArg(arg);
  if (run.copyOutput) process.setLogFile();
  process.logCommandLine();
  process.start();
  process.closeInput();
  while (std::optional<std::string_view> line = process.readLine()) {
    if (onLine) onLine(*line);
  }
  return process.getResult();
}

}  // namespace tav
