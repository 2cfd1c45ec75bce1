// A stand-in for a tool: a shell script that answers each argument list it
// knows ("$*") with a recorded output and exit code, 255 for any other, and
// writes down how it was called. Built and installed by one test thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tav::test {

class StandInTool {
 public:
  // The script goes to `path`; the recorded outputs into `dataDir`.
  StandInTool(std::string path, std::string dataDir) : path_(std::move(path)), dataDir_(std::move(dataDir)) {}

  StandInTool& on(const std::string& args, const std::string& output, int exitCode = 0);
  // The calls are appended, one "$*" per line, to `path() + ".calls"`.
  void install() const;
  const std::string& path() const { return path_; }
  // The argument lists the installed script was called with, in order.
  std::vector<std::string> calls() const;

 private:
  std::string baseName() const { return path_.substr(path_.rfind('/') + 1); }

  std::string path_;
  std::string dataDir_;
  std::map<std::string, std::pair<std::string, int>> answers_;
};

}  // namespace tav::test
