/*
 * Prepares a temporary root with the caller's configuration lines, starts a daemon on it, and
 * passes on what the two report about themselves.
 */
#include "bench/runner/bench_daemon.h"

#include "tests/e2e/harness.h"

namespace tav::bench {

// The daemon is declared after the root, so it is destroyed first, while the root it was started
// on still exists.
struct BenchDaemon::Parts {
  e2e::TestRoot root;
  std::unique_ptr<e2e::Daemon> daemon;
};

BenchDaemon::BenchDaemon(const std::vector<std::string>& config) : parts_(std::make_unique<Parts>()) {
  parts_->root.setConfig(config);
  parts_->daemon = std::make_unique<e2e::Daemon>(parts_->root);
}

BenchDaemon::~BenchDaemon() = default;

int BenchDaemon::port() const { return parts_->daemon->port(); }
pid_t BenchDaemon::pid() const { return parts_->daemon->pid(); }
std::string BenchDaemon::spoolDir() const { return parts_->root.spoolDir(); }
std::string BenchDaemon::configDir() const { return parts_->root.configDir(); }
std::string BenchDaemon::httpDir() const { return parts_->root.httpDir(); }
std::string BenchDaemon::rootDir() const { return parts_->root.path(); }
std::string BenchDaemon::output() const { return parts_->daemon->output(); }

}  // namespace tav::bench
