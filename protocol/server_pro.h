// DVDplusRW and ServerPro complete the command handler of a connection:
// DVDplusRW carries the DVD side (which DVD media the writers offer; DVD
// writing arrives later), ServerPro the write-protection label, the DVD
// lines of the greeting and the reading of files a client on the same
// machine names. runCommandProtocol is how a connection thread, or
// the HTTP side after a "TAVP" request, serves the command protocol.
// Same threads as Server.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/server.h"

namespace tav {

class DVDplusRW : public Server {
 public:
  using Server::Server;

  // Throws "<name> support disabled!" without DVD support, "No <name>
  // writer available!" when no writer writes that medium.
  void requireFeature(std::string_view name) override;
};

class ServerPro : public DVDplusRW {
 public:
  ServerPro(Socket& socket, Services& services, std::string_view readAhead = {}, int countedNumber = 0);
  ~ServerPro() override;

  // "Key: <writeProtection>, " in front of the text while a key is set.
  std::string jobLabel(std::string_view text) const override;
  // One numbered line 199 per writer: its number, description and state.
  void writerStatus() override;
  // The base lines, then the DVD media the writers write ("HINT DVD-R
  // DVD+RW ...") and the switches managedAccounts, saveImageAs and
  // writeProtection.
  void sendClientDefaults() override;
  bool commandCancelled() override { return isCommandCancelled(); }

 private:
  // Files a client on the same machine names are read directly.
  std::string localFileName_;
  size_t localBufferSize_ = 1048576;
  std::unique_ptr<FILE, int (*)(FILE*)> localFile_{nullptr, &std::fclose};
  std::vector<char> localBuffer_;
};

// Makes the handler for the connection, runs it until the connection ends
// and destroys it (`countedNumber` as for Server). Throws what the greeting
// throws (a configuration item missing); command errors never leave it.
void runCommandProtocol(Socket& socket, Services& services, std::string_view readAhead = {}, int countedNumber = 0);

}  // namespace tav
