// TAVserver is the thread of one accepted connection. It decides by the
// client's first move which protocol to speak: a client that sends
// something (or closes) within the first-move wait is an HTTP client, one
// that stays silent gets the command protocol, the server speaking first.
// Started detached by the accept loop; it owns its socket and deletes
// itself, and so the socket, when run() returns.
#pragma once

#include <memory>

#include "foundation/thread.h"

namespace tav {

class Services;
class Socket;

inline constexpr int kFirstMoveMillis = 10000;

class TAVserver : public Thread {
 public:
  TAVserver(std::unique_ptr<Socket> socket, Services& services, int firstMoveMillis = kFirstMoveMillis);
  ~TAVserver() override;

 protected:
  // Never throws: an escaping Exception is logged as "Exception: " + message.
  void run() override;

 private:
  std::unique_ptr<Socket> socket_;
  Services& services_;
  const int firstMoveMillis_;
};

// The HTTP side of a connection whose client spoke first: one request
// answered by the web server, or the hand-over to the command protocol
// ("TAVP", "TAVPS"). Throws the request reader's errors (the connection
// then ends unanswered).
void serveFirstMover(Socket& socket, Services& services);

}  // namespace tav
