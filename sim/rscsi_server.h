// The remote-SCSI protocol that wodim and readom speak with the program
// named by RSH ("dev=REMOTE:user@host:b,t,l"): one request letter and its
// argument lines per command, over the socket the tool hands over as
// descriptors 0 and 1. RemoteScsiServer reads requests until the tool closes
// the socket and answers each through a RemoteScsiHost. One thread.
#pragma once

#include <optional>
#include <string>

#include "sim/scsi.h"

namespace tav::sim {

struct ScsiAddress {
  int bus = 0;
  int target = 0;
  int lun = 0;
};

class RemoteScsiHost {
 public:
  virtual ~RemoteScsiHost() = default;
  // The "O" request: the device text after the host part of dev=. Returns
  // the address to use, or nothing with the errno to report.
  virtual std::optional<ScsiAddress> open(const std::string& device, int& error) = 0;
  // The target for later "S" requests, or null when none is at the address.
  virtual ScsiTarget* select(const ScsiAddress& address) = 0;
  virtual bool busExists(int bus) = 0;
};

class RemoteScsiServer {
 public:
  RemoteScsiServer(int inFd, int outFd, RemoteScsiHost& host) : in_(inFd), out_(outFd), host_(host) {}
  // Serves until end of input; returns normally then. Throws Exception on a
  // request it cannot read.
  void serve();

 private:
  bool readLine(std::string& line);
  bool readBytes(size_t count, Bytes& into);
  long readNumberLine();
  void send(const std::string& text);
  void sendBytes(const Bytes& bytes);
  void serveScsi(const std::string& sizeText);

  int in_;
  int out_;
  RemoteScsiHost& host_;
  ScsiTarget* selected_ = nullptr;
  std::string buffer_;
  size_t maxTransfer_ = 64512;
};

}  // namespace tav::sim
