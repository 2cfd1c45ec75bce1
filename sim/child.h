// A child program of a stand-in (the mkisofs that growisofs runs): started
// from an argument vector without a shell, its standard output read through
// a pipe, its standard error shared with the stand-in. The Child owns the
// process: destruction kills and reaps it. One thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tav::sim {

class Child {
 public:
  // Starts `args` (args[0] is looked up in PATH when it has no "/"); the
  // descriptors in `keepOpen` stay open in the child; `quiet` sends its
  // standard error to /dev/null. Throws Exception when
  // the pipe or the process cannot be made.
  Child(const std::vector<std::string>& args, const std::vector<int>& keepOpen = {}, bool quiet = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads what the child wrote; 0 at its end.
  ssize_t read(void* buffer, size_t size);
  // Waits for the exit; returns the exit status, or 128 + the signal.
  int wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

// Runs a program to its end, its standard error discarded, and returns
// its standard output.
std::string captureOutput(const std::vector<std::string>& args, int& status, const std::vector<int>& keepOpen = {});

}  // namespace tav::sim
