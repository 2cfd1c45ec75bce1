// ServerWebHost is the web side's view of the daemon: the configuration,
// the command side's figures and reload, the engine's writer table and
// history, and the hand-over to the command protocol. A thin adapter over
// Services, made per connection; as thread-safe as Services.
#pragma once

#include <functional>

#include "web/web_host.h"

namespace tav {

class Services;

class ServerWebHost : public WebHost {
 public:
  // `firstRequestRead` gives up the connection's place among those that
  // have not chosen a protocol yet.
  ServerWebHost(Services& services, std::function<void()> firstRequestRead)
      : services_(services), firstRequestRead_(std::move(firstRequestRead)) {}

  Config& config() override;
  Clock& clock() override;
  const WriterTable& writerTable() override;
  History& history() override;
  JobRegistry& jobs() override;
  void putInService(int writer) override;
  time_t startTime() override;
  std::string version() override;
  std::string edition() override;
  int openConnections() override;
  int queueLength(int writer) override;
  std::optional<StoreFigures> storeFigures() override;
  void requestReload() override;
  void commandProtocol(Socket& socket, bool secure, std::string_view readAhead) override;
  // CGIDIR when set (tests), else the built-in directory.
  std::string cgiDir() override;
  void firstRequestRead() override {
    if (firstRequestRead_) firstRequestRead_();
  }

 private:
  Services& services_;
  std::function<void()> firstRequestRead_;
};

}  // namespace tav
