/*
 * Answers the web side's questions by passing each on to Services or to one of the process-wide
 * tables, and keeps no figures of its own. Where the engine or the store cannot be had, the
 * exception ends here and becomes a plain value, so a status request still gets its answer. A
 * connection that turns out to speak the command protocol leaves the web side through
 * commandProtocol(), together with the bytes already read from it.
 */
#include "server/server_web_host.h"

#include <cstdlib>

#include "config/config.h"
#include "engine/jobs/history.h"
#include "engine/jobs/job_registry.h"
#include "engine/writer_engine.h"
#include "engine/queues/writer_table.h"
#include "foundation/exception.h"
#include "foundation/socket.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "protocol/services.h"
#include "protocol/version.h"
#include "server/tls_request.h"
#include "store/store.h"

namespace tav {

Config& ServerWebHost::config() { return services_.config(); }
Clock& ServerWebHost::clock() { return services_.clock(); }
const WriterTable& ServerWebHost::writerTable() { return WriterTable::instance(); }
History& ServerWebHost::history() { return History::instance(); }
JobRegistry& ServerWebHost::jobs() { return JobRegistry::instance(); }

void ServerWebHost::putInService(int writer) {
  // Writers count from 0 here and from 1 in the log, so index 0 is reported as writer 1; an index
  // outside the table is ignored.
  if (writer < 0 || writer >= WriterTable::size()) return;
  WriterTable::instance()[writer].putInService();
  Log::instance().logf(kLogError, "writer %d is back in service", writer + 1);
}

namespace {
// Made while the program starts, before the first connection.
const time_t kDaemonStart = std::time(nullptr);
}  // namespace

time_t ServerWebHost::startTime() { return kDaemonStart; }
std::string ServerWebHost::version() { return kVersion; }
std::string ServerWebHost::edition() { return kEdition; }
int ServerWebHost::openConnections() { return services_.openConnections(); }

// A result of 0 can therefore mean an empty queue or no engine.
int ServerWebHost::queueLength(int writer) {
  try {
    return services_.engine()->queues().queueLength(writer);
  } catch (const Exception&) {
    return 0;  // no engine while the configuration is in error
  }
}

std::optional<StoreFigures> ServerWebHost::storeFigures() {
  try {
    return services_.store()->figures();
  } catch (const Exception&) {
    // Unlike the queue length, missing figures stay distinguishable from zeros.
    return std::nullopt;
  }
}

void ServerWebHost::requestReload() { services_.requestReload(); }

void ServerWebHost::commandProtocol(Socket& socket, bool secure, std::string_view readAhead) {
  if (secure) {
    serveTlsRequest(socket, services_, readAhead);
    return;
  }
  runCommandProtocol(socket, services_, readAhead);
}

std::string ServerWebHost::cgiDir() {
  const char* dir = std::getenv("CGIDIR");
  // A variable that is set but empty counts as not set.
  return dir != nullptr && *dir != '\0' ? dir : WebHost::cgiDir();
}

}  // namespace tav
