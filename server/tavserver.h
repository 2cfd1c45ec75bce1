// TAVserver is the thread of one accepted connection. It decides by the
// client's first move which protocol to speak: a client that sends
// something (or closes) within the first-move wait is an HTTP client, one
// that stays silent gets the command protocol, the server speaking first.
// Until its first request has been read it holds a pre-protocol place,
// whose deadline may shut the connection down.
// Started detached by the accept loop; it owns its socket and deletes
// itself, and so the socket, when run() returns.
#pragma once

#include <functional>
#include <memory>

#include "foundation/thread.h"
#include "server/pre_protocol.h"

namespace tav {

class Services;
class Socket;

inline constexpr int kFirstMoveMillis = 10000;

class TAVserver : public Thread {
 public:
  TAVserver(std::unique_ptr<Socket> socket, Services& services, PreProtocolPlace place,
            int firstMoveMillis = kFirstMoveMillis);
  ~TAVserver() override;

 protected:
  // Never throws: an escaping Exception is logged as "Exception: " +
  // message, unless the first-request deadline ended the connection (the
  // accept loop reports those).
  void run() override;

 private:
  std::unique_ptr<Socket> socket_;
  Services& services_;
  // Given back before the socket closes (members go in reverse order).
  PreProtocolPlace place_;
  const int firstMoveMillis_;
};

// The HTTP side of a connection whose client spoke first: one request
// answered by the web server, or the hand-over to the command protocol
// ("TAVP", "TAVPS"). `firstRequestRead` is called once the first request
// has been read, before what may take long (a page, a form's body, the
// command protocol). Throws the request reader's errors (the connection
// then ends unanswered).
void serveFirstMover(Socket& socket, Services& services, const std::function<void()>& firstRequestRead);

}  // namespace tav
