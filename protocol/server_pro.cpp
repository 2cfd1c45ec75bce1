#include "protocol/server_pro.h"

#include "log/log.h"

namespace tav {

ServerPro::ServerPro(Socket& socket, Services& services, std::string_view readAhead, int countedNumber)
    : DVDplusRW(socket, services, readAhead, countedNumber) {}

ServerPro::~ServerPro() { Log::instance().log(kLogToolOutput, "~ServerPro()"); }

std::string ServerPro::jobLabel(std::string_view text) const {
  const std::string& key = options().writeProtection;
  if (key.empty()) return std::string(text);
  return "Key: " + key + ", " + std::string(text);
}

void runCommandProtocol(Socket& socket, Services& services, std::string_view readAhead, int countedNumber) {
  ServerPro handler(socket, services, readAhead, countedNumber);
  handler.run();
}

}  // namespace tav
