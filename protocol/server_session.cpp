// The connection's open session: opening it in the store (waiting in the
// session line), the temporary session that goes when it is replaced or
// the connection ends, and the file operations that ServerPro may extend.
#include "foundation/exception.h"
#include "foundation/text.h"
#include "log/log.h"
#include "protocol/server.h"
#include "protocol/services.h"
#include "store/session.h"
#include "store/store.h"

namespace tav {

Session& Server::session() const {
  if (!session_) throw Exception("no open session");
  return *session_;
}

Store& Server::store() const {
  if (sessionStore_) return *sessionStore_;
  // The services keep their store alive; a rebuild happens only while no
  // command connection is open.
  return *services_.store();
}

void Server::openSession(const std::optional<std::string>& requested, bool create) {
  // A connection without a login always has a session of its own, which
  // never outlives it.
  bool ownId = !requested || !loggedIn();
  std::string id = ownId ? formatText(16, "%04d", connectionNumber_) : *requested;
  std::string owner = loggedIn() ? client_.ownerId : ":" + client_.ownerId;
  closeSession();
  std::shared_ptr<Store> store = services_.store();
  session_ = store->openSession(*this, connectionNumber_, owner, client_.loginKey, id, create, ownId);
  sessionStore_ = std::move(store);
  const std::string& name = session_->name();
  // Compared by name: the same id under another owner is another session.
  if (temporarySession_ && *temporarySession_ != name) {
    try {
      sessionStore_->removeSession(*temporarySession_);
    } catch (const Exception& e) {
      Log::instance().log(kLogCommand, "temporary session " + *temporarySession_ + ": " + e.message());
    }
    temporarySession_.reset();
  }
  if (ownId) temporarySession_ = name;
  sessionTime_ = services_.clock().now();
}

void Server::closeSession() {
  if (!session_) return;
  sessionClosing();
  std::unique_ptr<Session> session = std::move(session_);
  session->close();
}

void Server::endSessions() {
  if (session_ && temporarySession_ && session_->name() == *temporarySession_) {
    // It goes with the connection: left and removed in one step, with no
    // counts written for it first.
    try {
      sessionClosing();
    } catch (const Exception& e) {
      Log::instance().log(kLogError, "Server::~Server: " + e.message());
    }
    std::unique_ptr<Session> session = std::move(session_);
    session->discard();
    return;
  }
  try {
    closeSession();
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "Server::~Server: " + e.message());
  }
  if (!temporarySession_ || !sessionStore_) return;
  try {
    sessionStore_->removeSession(*temporarySession_);
  } catch (const Exception& e) {
    Log::instance().log(kLogError, "Server::~Server: " + e.message());
  }
}

void Server::putFileStart(std::string_view name, std::string_view /*localName*/) { session().putFileStart(name); }

void Server::putFileContinue(InputStream& in, int64_t length) {
  session().putFileContinue(in, length);
  okText("file continued");
}

void Server::putFileEnd(int mode, time_t time) { session().putFileEnd(mode, time); }

}  // namespace tav
