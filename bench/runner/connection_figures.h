// Connection figures: the memory an idle connected client costs the daemon
// and whether it is given back when the clients leave, and a burst of
// simultaneous connects against a plain accept loop.
// Run by the runner's main thread.
#pragma once

#include <vector>

#include "bench/runner/figures.h"
#include "bench/runner/options.h"

namespace tav::bench {

std::vector<Row> idleConnectionFigures(const Options& options);
std::vector<Row> burstFigures(const Options& options);

}  // namespace tav::bench
