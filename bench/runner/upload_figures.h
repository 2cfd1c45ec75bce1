// Upload figures: one large putFile against the fastest plain loopback
// copy, and many clients uploading at once against a plain threaded
// receiver and against the daemon's own single stream doing the same work.
// Run by the runner's main thread; the clients of a round are threads.
#pragma once

#include <vector>

#include "bench/runner/figures.h"
#include "bench/runner/options.h"

namespace tav::bench {

Row singleUploadFigure(const Options& options);
std::vector<Row> concurrentUploadFigures(const Options& options);

}  // namespace tav::bench
