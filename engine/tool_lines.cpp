/*
 * Launches an external tool for a reservation and hands its output to a callback, one line at a
 * time. A caller passes the Process from startTool to readToolLines, which blocks until the output
 * ends or the tool stays silent too long.
 */
#include "engine/tool_lines.h"

#include "foundation/exception.h"

namespace tav {

std::unique_ptr<Process> startTool(Reservation& reservation, const std::string& path,
                                   const std::vector<std::string>& args, bool separateErrorOutput,
                                   std::vector<std::string> environment) {
  auto tool = std::make_unique<Process>(path, reservation.engine().processServices());
  for (const std::string& arg : args) tool->addArg(arg);
  if (!environment.empty()) tool->setEnvironment(std::move(environment));
  tool->logCommandLine();
  tool->setLogFile(reservation.client().childLogPath());
  tool->start({}, separateErrorOutput);
  tool->closeInput();
  return tool;
}

void readToolLines(Process& tool, const char* what, int timeoutSeconds,
                   const std::function<void(std::string_view)>& onLine) {
  for (;;) {
    std::optional<std::string_view> line;
    try {
      line = tool.readLine(timeoutSeconds);
    } catch (const Exception& e) {
      // Silence is recognised by the exact message "timeout"; other exceptions pass through
      // unchanged.
      if (e.message() != "timeout") throw;
      tool.terminate();
      throw Exception(std::string(what) + " timeout");
    }
    // No value means the end of the output; an empty line still reaches onLine.
    if (!line) return;
    onLine(*line);
  }
}

}  // namespace tav
