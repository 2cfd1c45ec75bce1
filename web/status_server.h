// StatusServer is the thread of the optional status port: every visitor is
// sent on (301) to the status page of the main port. Each visitor is served
// on a thread of its own with a short time-out, so a silent one holds up
// nobody. Started detached at start-up when statusPortNo is not 0.
#pragma once

#include <memory>
#include <string>

#include "foundation/thread.h"

namespace tav {

class ServerSocket;
class Socket;

class StatusServer : public Thread {
 public:
  // `mainPort` is the port the visitors are sent to; `version` goes into
  // the Server header.
  StatusServer(int statusPort, int mainPort, std::string version);
  ~StatusServer() override;

  // The listening socket is made here, so a port that cannot be bound is
  // reported to the caller: throws as ServerSocket.
  void bind();

  // The answer to one visitor: reads its request (waiting at most
  // `waitMillis` for it) and sends the redirect. Throws the request
  // reader's errors.
  static void answer(Socket& socket, int mainPort, const std::string& version, int waitMillis);

  static constexpr int kVisitorMillis = 5000;
  static constexpr int kMaxVisitors = 16;

 protected:
  void run() override;

 private:
  const int statusPort_;
  const int mainPort_;
  const std::string version_;
  std::unique_ptr<ServerSocket> listener_;
};

}  // namespace tav
