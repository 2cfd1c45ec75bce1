/*
 * Collects answers in a map keyed by the joined argument list and turns them into a shell script
 * with one case branch per answer. Answers given after install() reach the script only through
 * another install().
 */
#include "tests/support/stand_in_tool.h"

#include "tests/support/files.h"

namespace tav::test {

StandInTool& StandInTool::on(const std::string& args, const std::string& output, int exitCode) {
  answers_[args] = {output, exitCode};
  return *this;
}

void StandInTool::install() const {
  std::string script = "#!/bin/sh\necho \"$*\" >> '" + path_ + ".calls'\ncase \"$*\" in\n";
  int n = 0;
  for (const auto& [args, answer] : answers_) {
    // The number keeps this tool's files apart, the base name those of tools sharing the folder.
    std::string file = dataDir_ + "/" + std::to_string(n++) + "-" + baseName();
    writeFile(file, answer.first);
    script += "'" + args + "') cat '" + file + "'; exit " + std::to_string(answer.second) + ";;\n";
  }
  script += "esac\nexit 255\n";
  writeScript(path_, script);
}

std::vector<std::string> StandInTool::calls() const { return readLines(path_ + ".calls"); }

}  // namespace tav::test
