// DVDplusRW and ServerPro complete the command handler of a connection:
// DVDplusRW carries the DVD side (which DVD media the writers offer; DVD
// writing arrives later), ServerPro the write-protection label, the DVD
// lines of the greeting and the reading of files a client on the same
// machine names. runCommandProtocol is how a connection thread, or
// the HTTP side after a "TAVP" request, serves the command protocol.
// Same threads as Server.
#pragma once

#include <memory>
#include <string_view>

#include "protocol/server.h"

namespace tav {

class LocalUpload;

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

  // A client on this machine (peer exactly "127.0.0.1") that names a
  // local file its user could read (openLocalSource, with the system
  // account of a PAM login, else as any user) has the file linked instead
  // of stored when the upload equals it: the pieces are compared, "OK file
  // linked" answers them once a buffer's worth has matched, and a
  // difference or a longer file stores the upload as any other. Without a
  // usable local file the upload is stored.
  void putFileStart(std::string_view name, std::string_view localName) override;
  void putFileContinue(InputStream& in, int64_t length) override;
  void putFileEnd(int mode, time_t time) override;

 protected:
  void sessionClosing() override;

 private:
  void endLocalUpload();

  // The file being compared with its local source, from putFileStart to
  // putFileEnd, a difference or the session's end.
  std::unique_ptr<LocalUpload> localUpload_;
  // The last file was linked: further pieces of it are dropped.
  bool linked_ = false;
};

// Makes the handler for the connection, runs it until the connection ends
// and destroys it (`countedNumber` as for Server). Throws what the greeting
// throws (a configuration item missing); command errors never leave it.
void runCommandProtocol(Socket& socket, Services& services, std::string_view readAhead = {}, int countedNumber = 0);

}  // namespace tav
