// Helpers of the burn pipeline's tests: a temporary directory removed at
// the end, files written into it, and installed tools run to their end
// with their output. Tests only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process/process.h"

namespace tav::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tav-burn-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes the file (parents created) and returns its path.
  std::string write(const std::string& name, const std::string& contents) const {
    std::string file = *this / name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

 private:
  std::string path_;
};

inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolOutput {
  std::string text;  // standard output and error, lines joined by "\n"
  int result = -1;
};

// Runs the program (no shell) with the arguments; its input is closed.
inline ToolOutput runProgram(const std::vector<std::string>& args) {
  Process process(args.at(0));
  for (size_t i = 1; i < args.size(); ++i) process.addArg(args[i]);
  ToolOutput output;
  process.start();
  process.closeInput();
  while (std::optional<std::string_view> line = process.readLine()) {
    output.text.append(*line).push_back('\n');
  }
  output.result = process.getResult();
  return output;
}

}  // namespace tav::testing
