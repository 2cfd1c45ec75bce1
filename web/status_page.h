// The status page's fragments (connections, history, statistics, store,
// writers), the about page and the same facts as JSON for monitoring.
// Every text from a client or a drive is escaped. They read the writer
// table, the store figures and the configuration without the engine's
// locks (a momentary picture) and the history under its own mutex; any
// connection thread.
#pragma once

#include <string>

namespace tav {

class WebHost;
struct HistoryRow;

// One history row without its <tr>, as the sessions fragment shows it.
std::string historyRowHtml(const HistoryRow& row, bool showUsers, bool askForProjectInfo);

std::string connectsFragment(WebHost& host);
std::string sessionsFragment(WebHost& host);
std::string statisticsFragment(WebHost& host);
std::string storeFragment(WebHost& host);
std::string writersFragment(WebHost& host);
// The writers out of service, each with why ("Every writer is in
// service." when none is), for the editor's writers page.
std::string writersOutOfService(WebHost& host);

// The whole text of "/about.html".
std::string aboutPage(WebHost& host);

// "/status.json": writers, queue lengths, store figures, the last history
// rows and the open connections.
std::string statusJson(WebHost& host);

}  // namespace tav
