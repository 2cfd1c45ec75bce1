// The status page's job list: the running jobs with their progress (one
// row each, an HTML <progress> bar), the cancel choice of the waiting ones,
// the recent ended jobs, and the same facts as the "jobs" and "jobHistory"
// members of /status.json. Every text from a client is escaped. They read
// copies from the job list and the writer table's atomics; any connection
// thread.
#pragma once

#include <string>

namespace tav {

class WebHost;

// "<!-- jobs -->": the rows of the running jobs ("No jobs" without any).
std::string jobsFragment(WebHost& host);
// "<!-- jobChoices -->": an <option> for every job that may be cancelled.
std::string jobChoicesFragment(WebHost& host);
// "<!-- jobHistory -->": the newest `historyLength` ended jobs.
std::string jobHistoryFragment(WebHost& host);

// `"jobs": [...], "jobHistory": [...]` for /status.json (no trailing comma).
std::string jobsJson(WebHost& host);

// A text as a JSON string.
std::string jsonString(std::string_view text);

}  // namespace tav
