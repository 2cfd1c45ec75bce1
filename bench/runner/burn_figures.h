// The burn figure: a data session written by a running daemon on a
// simulated CD writer at a high speed-up (burnSession, images on the fly)
// against the same genisoimage | wodim commands run by hand against the
// same simulated drive. Run by the runner's main thread.
#pragma once

#include <vector>

#include "bench/runner/figures.h"
#include "bench/runner/options.h"

namespace tav::bench {

std::vector<Row> burnFigures(const Options& options);

}  // namespace tav::bench
