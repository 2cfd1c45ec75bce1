// The runs of the DVD, reading and verification tools: a Process for the
// reservation's connection (command line logged, output copied into the
// connection's next child log, input closed), and its lines read with a
// time-out after which the tool is ended. The thread that holds the writer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/queues/reservation.h"
#include "process/process.h"

namespace tav {

// Started; with separate error output the lines come from standard error.
// A non-empty environment replaces the server's for the tool.
std::unique_ptr<Process> startTool(Reservation& reservation, const std::string& path,
                                   const std::vector<std::string>& args, bool separateErrorOutput = false,
                                   std::vector<std::string> environment = {});
// Every line to `onLine` until the output ends. After `timeoutSeconds` of
// silence the tool is terminated and "<what> timeout" thrown.
void readToolLines(Process& tool, const char* what, int timeoutSeconds,
                   const std::function<void(std::string_view)>& onLine);

}  // namespace tav
