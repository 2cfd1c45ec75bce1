/*
 * Turns a wrapper program into the real disc tool. Helpers recognise or rewrite the device
 * argument and choose the binary; `execTool` then replaces the process, with RSH naming the
 * tavsim-drive beside the running executable.
 */
#include "sim/tool_wrapper.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tav::sim {

std::string programDir() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the length must come from n.
  std::string self(path, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::string remoteDevice(const std::string& device) {
  if (device.compare(0, 7, "REMOTE:") == 0) return device;
  return "REMOTE:tavsim@localhost:" + device;
}

bool isBusTargetLun(const std::string& device) {
  int b, t, l;
  char tail;
  // The extra %c detects trailing text: "0,1,0" converts 3 items, "0,1,0x" 4 and "0,1" only 2.
  return std::sscanf(device.c_str(), "%d,%d,%d%c", &b, &t, &l, &tail) == 3;
}

std::string toolFromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

void execTool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited values are dropped so that the entries added below are the only ones.
    if (std::strncmp(*e, "RSH=", 4) != 0 && std::strncmp(*e, "RSCSI=", 6) != 0) env.emplace_back(*e);
  }
  env.push_back("RSH=" + programDir() + "/tavsim-drive");
  env.push_back("RSCSI=tavsim");
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers refer into env's strings, so env must not change from here on.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ::execve(tool.c_str(), argv.data(), envp.data());
  std::fprintf(stderr, "%s: cannot run %s: %s\n", args.empty() ? "tavsim" : args[0].c_str(), tool.c_str(),
               std::strerror(errno));
}

}  // namespace tav::sim
