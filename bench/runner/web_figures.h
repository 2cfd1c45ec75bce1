// The web figures of the benchmark runner: static file requests per second
// (a 4 KB and a 1 MB file, one request per connection, as the daemon
// closes each) from the daemon and from nginx with one worker serving the
// same directory on loopback, fetched by the same client in paired rounds.
// Run by the runner's main thread; the client threads live within a round.
#pragma once

#include <vector>

#include "bench/runner/figures.h"
#include "bench/runner/options.h"

namespace tav::bench {

std::vector<Row> webFigures(const Options& options);

}  // namespace tav::bench
