// The command protocol over TLS, as a "TAVPS" request line asks for it: one
// announcement line in clear ("SSL: not available", "SSL: internal" or
// "SSL: JRE"), then the handshake, then the command protocol on the TLS
// connection. The connection counts against maxOpenConnections from its
// announcement, before the handshake, which must end within the handshake
// time; until its first command a newcomer may put it aside
// (ConnectionRegistry).
// Runs on the connection's thread.
#pragma once

#include <string>
#include <string_view>

namespace tav {

class Services;
class Socket;

// The certificate a TLS connection presents: the administrator's
// "ssl.pem" in the configuration directory when it exists, otherwise the
// installation's own pair "ssl-internal.pem" there (made when missing).
struct TlsSource {
  std::string pemFile;
  bool administrators = false;  // announced "JRE"; the own pair "internal"
};
TlsSource tlsSource(const std::string& configDir);

// Serves the connection after a "TAVPS" request; `readAhead` holds what
// the client sent after the request line. Throws the handshake's errors
// ("SSL_accept failed (%d, %d)", ...) and what the command protocol throws.
void serveTlsRequest(Socket& socket, Services& services, std::string_view readAhead);

}  // namespace tav
