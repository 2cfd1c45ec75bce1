// Running programs from tests: the programs of this build, the installed
// tools, and runs that collect a program's exit and output. Test threads;
// the runs wait for the program to end.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tav::test {

// The exit of a program as runProgram reports it: its status, or 1000 +
// the signal that killed it.
inline constexpr int kKilledBy = 1000;
int exitOf(int waitStatus);

// The build directory: $TAV_BUILD_DIR, else the one holding the running
// program (tests and benchmarks run from its tests/ and bin/ folders).
std::string buildDirectory();
// The program of this build: buildDirectory()/bin/<name>.
std::string buildProgram(std::string_view name);
// The installed program of that name, found on PATH ("/usr/bin/<name>"
// when it is nowhere).
std::string installedTool(const std::string& name);

// Starts the program (no shell, no PATH search) with exactly `env`; its
// standard input from `inputFd` (or /dev/null when -1), its output and
// error appended to the file at `outputPath`.
pid_t spawnProgram(const std::string& path, std::vector<std::string> args, std::vector<std::string> env,
                   const std::string& outputPath, int inputFd);

// Runs a program to its end with exactly `env` and `input` on its standard
// input; gives its exit (see kKilledBy) and its output and error together.
struct ProgramResult {
  int status = -1;
  std::string output;
};
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, std::string_view input = {});

// Runs a command (args[0] searched on PATH) with the current environment
// plus `extraEnv` ("NAME=value"), in `cwd` when given, standard input
// /dev/null; output and error apart.
struct CapturedRun {
  std::string out;
  std::string err;
  int status = -1;  // exit code, or 128 + signal
  double seconds = 0;
};
CapturedRun runCaptured(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                        const std::string& cwd = "");

}  // namespace tav::test
