// The createImage figure: the image of a large tree streamed by a running
// daemon to a client that reads the sector lines and bytes, against
// genisoimage alone with the same options writing into a plain loopback
// socket reader. Also the daemon's memory growth while it streams.
// Run by the runner's main thread.
#pragma once

#include <vector>

#include "bench/runner/figures.h"
#include "bench/runner/options.h"

namespace tav::bench {

std::vector<Row> imageFigures(const Options& options);

}  // namespace tav::bench
