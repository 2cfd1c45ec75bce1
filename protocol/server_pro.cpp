#include "protocol/server_pro.h"

#include "engine/dvd/dvd_media.h"
#include "engine/media/ownership.h"
#include "engine/writer_engine.h"
#include "engine/queues/writer_status.h"
#include "foundation/exception.h"
#include "log/log.h"
#include "protocol/services.h"
#include "protocol/upload.h"
#include "store/local_source.h"
#include "store/local_upload.h"
#include "store/session.h"
#include "store/skip_bytes.h"

namespace tav {

void DVDplusRW::requireFeature(std::string_view name) {
  const EngineSettings& settings = services().engine()->settings();
  if (!settings.DVDSupport) notifyText("INFO", switchedOffText("DVDSupport", std::string(name) + " media"));
  tav::requireFeature(settings, name);
}

ServerPro::ServerPro(Socket& socket, Services& services, std::string_view readAhead, int countedNumber)
    : DVDplusRW(socket, services, readAhead, countedNumber) {}

ServerPro::~ServerPro() {
  Log::instance().log(kLogToolOutput, "~ServerPro()");
  endLocalUpload();
}

void ServerPro::endLocalUpload() {
  localUpload_.reset();
  linked_ = false;
}

void ServerPro::sessionClosing() { endLocalUpload(); }

void ServerPro::putFileStart(std::string_view name, std::string_view localName) {
  endLocalUpload();
  // Only a client on this very machine can mean a file here.
  if (localName.empty() || peerName() != "127.0.0.1") {
    DVDplusRW::putFileStart(name, localName);
    return;
  }
  const ClientInfo& client = this->client();
  ReaderIdentity reader =
      client.systemAccount.empty() ? ReaderIdentity::anyone() : ReaderIdentity::ofAccount(client.systemAccount);
  std::string path(localName);
  Descriptor source = openLocalSource(path, reader);
  if (!source.valid()) {
    Log::instance().log(kLogDetail, path + ": no local source");
    DVDplusRW::putFileStart(name, localName);
    return;
  }
  Session& session = this->session();
  // As a new file of the session would, this one ends the file open before.
  session.putFileEnd(-1, 0);
  localUpload_ = std::make_unique<LocalUpload>(session, std::string(name), std::move(path), std::move(source));
}

void ServerPro::putFileContinue(InputStream& in, int64_t length) {
  if (linked_) {
    skipBytes(in, length);
    okText("file linked");
    return;
  }
  if (!localUpload_) {
    DVDplusRW::putFileContinue(in, length);
    return;
  }
  LocalUpload::Answer answer;
  try {
    answer = localUpload_->putFileContinue(in, length);
  } catch (const Exception&) {
    localUpload_.reset();
    throw;
  }
  // Once stored, the file is the session's like any other.
  if (localUpload_->storing()) localUpload_.reset();
  okText(answer == LocalUpload::Answer::kLinked ? "file linked" : "file continued");
}

void ServerPro::putFileEnd(int mode, time_t time) {
  if (linked_) return;
  if (!localUpload_) {
    DVDplusRW::putFileEnd(mode, time);
    return;
  }
  std::unique_ptr<LocalUpload> upload = std::move(localUpload_);
  upload->putFileEnd(mode, time);
  linked_ = !upload->storing();
}

std::string ServerPro::jobLabel(std::string_view text) const {
  return preparerPrefix(options().writeProtection) + std::string(text);
}

void ServerPro::writerStatus() {
  // Only the connection's own thread reports while it waits, and not while
  // a job on several writers waits: its lines need a writer to be tagged
  // with, and a job still in line holds none.
  if (!onOwnerThread() || (writersInUse() > 1 && !heldWriter())) return;
  std::shared_ptr<WriterEngine> engine = services().engine();
  const EngineSettings& settings = engine->settings();
  for (const std::string& line :
       writerStatusTexts(engine->table(), settings.writers, settings.showUsers, services().clock().now())) {
    numbered(199, line, 10);
  }
}

void runCommandProtocol(Socket& socket, Services& services, std::string_view readAhead, int countedNumber) {
  ServerPro handler(socket, services, readAhead, countedNumber);
  handler.run();
}

}  // namespace tav
