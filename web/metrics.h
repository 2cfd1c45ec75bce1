// "/metrics": the daemon's figures in the Prometheus text format (version
// 0.0.4) for a monitoring system to scrape: writers by state and out of
// service, the queue length and failed discs of each writer, jobs running
// and ended (by kind and result), discs and bytes written, the spool
// store's use and limit, open connections and sessions, and the daemon's
// start time. Counters count from the daemon's start. Reads the same
// copies and atomics as the status page; any connection thread.
#pragma once

#include <string>

namespace tav {

class WebHost;

std::string metricsText(WebHost& host);

}  // namespace tav
