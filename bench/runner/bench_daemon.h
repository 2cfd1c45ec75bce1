// A TAVserver for the runner's figures: build/bin/TAVserver started in the
// foreground on a temporary root of the simulated machine, with limits
// wide enough for the figure (connections, sessions, spool size).
// Owned and used by the runner's main thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tav::bench {

class BenchDaemon {
 public:
  // Extra configuration lines ("key value"); throws std::runtime_error
  // when the daemon does not come up.
  explicit BenchDaemon(const std::vector<std::string>& config);
  ~BenchDaemon();
  BenchDaemon(const BenchDaemon&) = delete;
  BenchDaemon& operator=(const BenchDaemon&) = delete;

  int port() const;
  pid_t pid() const;
  std::string spoolDir() const;
  std::string configDir() const;
  // The web root the daemon serves.
  std::string httpDir() const;
  // The temporary root, for a baseline's own files.
  std::string rootDir() const;
  // What the daemon logged (for a failure's report).
  std::string output() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tav::bench
